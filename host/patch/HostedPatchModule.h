// A patch instance in this process: a HostedModule created from a loaded
// library, driven through its record by the patch engine. The statuses it
// reports reach the engine after each call; every request can also be shown
// to an observer (the command line's request log).
#pragma once

#include <memory>

#include "HostedModule.h"
#include "PatchModule.h"

namespace ovtool {

class HostedPatchModule : public PatchModule {
 public:
  /** Sees every request the instance makes, after the call that made it. */
  class RequestObserver {
   public:
    virtual void Observe(const ovhost::HostRequest& request) = 0;

   protected:
    ~RequestObserver() = default;
  };

  explicit HostedPatchModule(std::unique_ptr<ovhost::HostedModule> instance,
                             RequestObserver* observer = nullptr)
      : m_instance(std::move(instance)), m_observer(observer) {}

  void Start(double sample_rate, int block, StatusSink& sink) override;
  void UpdatePin(uint32_t time, int pin, int32_t status, int32_t value) override;
  void Process(float* const* buffers, int frames, StatusSink& sink) override;
  void Stop() override;

  ovhost::HostedModule& Instance() { return *m_instance; }

 private:
  /** Passes the requests made since the last call on, then forgets them, so
   *  the instance's request log (reserved ahead) never grows while rendering. */
  void Deliver(StatusSink& sink);

  std::unique_ptr<ovhost::HostedModule> m_instance;
  RequestObserver* m_observer;  // may be null
};

}  // namespace ovtool
