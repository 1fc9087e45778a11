#include "PatchOrder.h"

namespace ovtool {

namespace {

/** Whether `to` can be reached from `from` over cables between unplaced
 *  instances that are not delayed. */
bool Reaches(const PatchPlan& plan, const std::vector<bool>& placed, int from, int to) {
  std::vector<bool> seen(plan.instances.size(), false);
  std::vector<int> pending{from};
  while (!pending.empty()) {
    const int at = pending.back();
    pending.pop_back();
    for (const PatchCable& cable : plan.cables) {
      if (cable.from_instance != at || cable.delayed) continue;
      const int next = cable.to_instance;
      if (placed[static_cast<size_t>(next)]) continue;
      if (next == to) return true;
      if (!seen[static_cast<size_t>(next)]) {
        seen[static_cast<size_t>(next)] = true;
        pending.push_back(next);
      }
    }
  }
  return false;
}

}  // namespace

void OrderInstances(PatchPlan& plan) {
  const size_t count = plan.instances.size();
  std::vector<bool> placed(count, false);
  plan.order.clear();
  while (plan.order.size() < count) {
    // The first instance, in file order, whose cables all come from placed
    // instances runs next.
    int ready = -1;
    for (size_t i = 0; i < count && ready < 0; ++i) {
      if (placed[i]) continue;
      bool waits = false;
      for (const PatchCable& cable : plan.cables) {
        waits = waits || (cable.to_instance == static_cast<int>(i) && !cable.delayed &&
                          !placed[static_cast<size_t>(cable.from_instance)]);
      }
      if (!waits) ready = static_cast<int>(i);
    }
    if (ready >= 0) {
      placed[static_cast<size_t>(ready)] = true;
      plan.order.push_back(ready);
      continue;
    }
    // None is ready, so the unplaced instances hold a loop. It is opened at
    // its first instance in file order: the cables into that instance from
    // the rest of its loop become delayed.
    for (size_t i = 0; i < count; ++i) {
      const int at = static_cast<int>(i);
      if (placed[i] || !Reaches(plan, placed, at, at)) continue;
      for (PatchCable& cable : plan.cables) {
        if (cable.to_instance == at && !cable.delayed &&
            !placed[static_cast<size_t>(cable.from_instance)] &&
            (cable.from_instance == at || Reaches(plan, placed, at, cable.from_instance))) {
          cable.delayed = true;
        }
      }
      break;
    }
  }
}

}  // namespace ovtool
