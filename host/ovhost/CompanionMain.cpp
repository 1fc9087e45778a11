// ovhost-companion: hosts a module library of this program's own kind for an
// ovhost of another kind, which starts it, talks to it through its standard
// input and output (CompanionProtocol.h) and keeps every file, plot and
// printed line to itself. What runs here is what ovhost runs on a library
// it loads itself: the same host layer, description and checks.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#elif defined(__EMSCRIPTEN__)
#include <emscripten.h>
#include <fcntl.h>
#include <unistd.h>

#include "WasmModuleRecords.h"
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "CallBoard.h"
#include "CompanionProtocol.h"
#include "HeapCallCounter.h"
#include "LibraryKind.h"
#include "ModuleDescription.h"
#include "ModuleLoading.h"
#include "TextParsing.h"
#include "ValidationChecks.h"

namespace ovtool {

namespace {

std::FILE* g_to_ovhost = nullptr;  // the channel to ovhost: the standard output as started

/** Takes the standard output for the channel and points the process's own
 *  standard output at its standard error, so nothing the module library or
 *  its runtime prints can fall between two messages. */
void TakeChannel() {
#if defined(__EMSCRIPTEN__)
  // Under node the module's own writes, to either stream, reach the
  // standard error only (ModuleHost.mjs): the standard output is the channel.
  g_to_ovhost = stdout;
#elif defined(_WIN32)
  _setmode(_fileno(stdin), _O_BINARY);
  const int channel = _dup(_fileno(stdout));
  _setmode(channel, _O_BINARY);  // a text-mode channel would turn each 0x0a into 0x0d 0x0a
  _dup2(_fileno(stderr), _fileno(stdout));
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  g_to_ovhost = _fdopen(channel, "wb");
#else
  const int channel = dup(STDOUT_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  g_to_ovhost = fdopen(channel, "wb");
#endif
}

void Send(MessageTag tag, const PayloadWriter& payload = PayloadWriter()) {
  WriteMessage(g_to_ovhost, tag, payload);
}

#ifdef __EMSCRIPTEN__
/** A variable of node's environment, which the program's own getenv does
 *  not see; "" when unset. */
EM_JS(void, NodeEnvironment, (const char* name, char* value, int size), {
  const text = process.env[UTF8ToString(name)] ?? "";
  stringToUTF8(text.length < size ? text : "", value, size);
});

int g_board_file = -1;  // the board's file, written through at each change

void WriteBoard(const ovhost::CallBoard& board) {
  const uint32_t words[3] = {board.call.load(std::memory_order_relaxed),
                             board.dispatch_code.load(std::memory_order_relaxed),
                             board.changes.load(std::memory_order_relaxed)};
  static_assert(sizeof words == sizeof(ovhost::CallBoard), "the board's three words");
  if (pwrite(g_board_file, words, sizeof words, 0) != static_cast<ssize_t>(sizeof words)) {
    // The watcher sees the calls no more; the limits still end a spin.
  }
}

/** Under node the page cannot be shared with ovhost: the board lives here
 *  and each change is written to the file, which ovhost has mapped. */
ovhost::CallBoard* MapCallBoard() {
  char path[4096];
  NodeEnvironment("OVHOST_CALL_BOARD", path, sizeof path);
  if (path[0] == '\0') return nullptr;
  g_board_file = open(path, O_RDWR | O_CLOEXEC);
  if (g_board_file < 0) return nullptr;
  static ovhost::CallBoard board{};
  ovhost::MirrorCallsWith(WriteBoard);
  return &board;
}
#else
/** The page ovhost watches the module's calls on, from the file it names;
 *  null when it names none or the file cannot be mapped. */
ovhost::CallBoard* MapCallBoard() {
  const char* path = std::getenv("OVHOST_CALL_BOARD");
  if (path == nullptr || *path == '\0') return nullptr;
  void* page = nullptr;
#ifdef _WIN32
  HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, sizeof(ovhost::CallBoard),
                                      nullptr);
  CloseHandle(file);
  if (mapping == nullptr) return nullptr;
  page = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(ovhost::CallBoard));
#else
  const int file = open(path, O_RDWR | O_CLOEXEC);
  if (file < 0) return nullptr;
  page = mmap(nullptr, sizeof(ovhost::CallBoard), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  close(file);
  if (page == MAP_FAILED) page = nullptr;
#endif
  return static_cast<ovhost::CallBoard*>(page);
}
#endif

/** An allocation the memory limit refused: ovhost is told, and the process
 *  ends where it is, as nothing more can be trusted to get memory. The
 *  message is built on the stack for that reason. */
void ReportOutOfMemory(size_t size) {
  unsigned char frame[16];
  const uint32_t words[2] = {static_cast<uint32_t>(MessageTag::kOutOfMemory), 8};
  const uint64_t asked = size;
  for (int i = 0; i < 4; ++i) {
    frame[i] = static_cast<unsigned char>(words[0] >> (8 * i));
    frame[4 + i] = static_cast<unsigned char>(words[1] >> (8 * i));
  }
  for (int i = 0; i < 8; ++i) frame[8 + i] = static_cast<unsigned char>(asked >> (8 * i));
  std::fwrite(frame, 1, sizeof frame, g_to_ovhost);
  std::fflush(g_to_ovhost);
  std::_Exit(3);
}

#if defined(_WIN32) || defined(__EMSCRIPTEN__)
/** Tells ovhost how the module ended the process, where a Linux companion's
 *  end on a signal tells it by itself. Written straight out: the process is
 *  in no state for more than that. */
void ReportCrash(const std::string& how) {
  const std::vector<unsigned char> bytes = Frame(MessageTag::kCrashed, PayloadWriter().Text(how));
  std::fwrite(bytes.data(), 1, bytes.size(), g_to_ovhost);
  std::fflush(g_to_ovhost);
}
#endif

#ifdef __EMSCRIPTEN__
/** A trap in the module ("trap: unreachable"), or what it handed over
 *  cannot be read: its instance takes no further call, and the companion
 *  ends as a native one that crashed. */
void ReportWasmCrash(const char* how) {
  ReportCrash(how);
  std::_Exit(3);
}
#endif

#ifdef _WIN32

/** A fault in the module ends the process at once, instead of waking the
 *  system's debugger. */
LONG WINAPI ReportException(EXCEPTION_POINTERS* exception) {
  char how[32];
  std::snprintf(how, sizeof how, "exception 0x%08lx",
                static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
  ReportCrash(how);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

/** abort(), as an assertion that failed calls it. */
void ReportAbort(int) {
  ReportCrash("abort");
  TerminateProcess(GetCurrentProcess(), 3);
}
#endif

/** Reads ovhost's next message; ovhost's end of the pipe closing ends the
 *  companion quietly, as there is nobody left to answer. */
Message Receive() {
  Message message;
  if (!ReadMessage(stdin, &message)) std::exit(0);
  return message;
}

/** `render`: one instance, driven block by block as ovhost asks. */
void ServeRender(const ovhost::ModuleLibrary& library, const ModuleDescription& module) {
  std::unique_ptr<ovhost::HostedModule> instance;
  int block = 0;
  while (true) {
    const Message message = Receive();
    PayloadReader in = message.Reader();
    switch (message.tag) {
      case MessageTag::kStart: {
        if (instance != nullptr) throw ProtocolError("a second Start");
        const float rate = in.F32();
        block = in.I32();
        in.Finish();
        if (!(rate > 0.0f && rate < 1e7f)) throw ProtocolError("a sample rate out of range");
        if (block < 1 || block > 65536) throw ProtocolError("a block size out of range");
        instance = CreateInstance(library);
        instance->SetSampleRate(rate);
        instance->SetBlockSize(block);
        instance->Open();
        instance->AllocateBuffers(static_cast<size_t>(block));
        PayloadWriter out;
        WriteRequests(out, instance->Requests());
        instance->ClearRequests();
        Send(MessageTag::kStarted, out);
        break;
      }
      case MessageTag::kUpdate: {
        if (instance == nullptr) throw ProtocolError("an Update before Start");
        const uint32_t time = in.U32();
        const int32_t pin = in.I32(), status = in.I32(), value = in.I32();
        in.Finish();
        if (pin < 0 || pin >= instance->PinCount()) throw ProtocolError("an Update of no pin");
        // Sample times wrap; an update is due at the host's clock or later.
        if (static_cast<int32_t>(time - instance->HostClock()) < 0) {
          throw ProtocolError("an Update before the host's clock");
        }
        instance->UpdatePin(time, pin, status, value);
        break;
      }
      case MessageTag::kProcess: {
        if (instance == nullptr) throw ProtocolError("a Process before Start");
        const int frames = in.I32();
        if (frames < 1 || frames > block) throw ProtocolError("a Process of a wrong length");
        for (const PinDescription& pin : module.pins) {
          if (pin.IsAudioInput()) in.Floats(instance->Buffer(pin.index), frames);
        }
        in.Finish();
        const auto before = std::chrono::steady_clock::now();
        instance->Process(0, frames);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
#ifdef __EMSCRIPTEN__
        seconds = ovhost::WasmProcessSeconds();  // without the copies between the memories
#endif
        PayloadWriter out;
        out.F64(seconds);
        WriteRequests(out, instance->Requests());
        instance->ClearRequests();
        for (const PinDescription& pin : module.pins) {
          if (pin.IsAudioOutput()) out.Floats(instance->Buffer(pin.index), frames);
        }
        Send(MessageTag::kProcessed, out);
        break;
      }
      case MessageTag::kClose: {
        in.Finish();
        if (instance == nullptr) throw ProtocolError("a Close before Start");
        instance->Close();
        PayloadWriter out;
        WriteRequests(out, instance->Requests());
        Send(MessageTag::kClosed, out);
        // The library's own teardown (its destructors at exit) is no part of
        // the render: the companion ends here, as after a check's outcome.
        std::fflush(nullptr);
        std::_Exit(0);
      }
      default:
        throw ProtocolError("a " + TagName(static_cast<uint32_t>(message.tag)) +
                            " message where a render's are expected");
    }
  }
}

/** `check NAME SEED RUNS`: one validation check, reported as it goes. */
void RunCheck(const ovhost::ModuleLibrary& library, const ModuleDescription& module,
              const std::string& name, const std::string& seed_text, const std::string& runs_text) {
  const std::optional<long long> seed = ParseInteger(seed_text);
  const std::optional<long long> runs = ParseInteger(runs_text);
  if (!seed || *seed < 0) throw ProtocolError("bad seed '" + seed_text + "'");
  if (!runs || *runs < 1 || *runs > 1000) throw ProtocolError("bad runs '" + runs_text + "'");
  for (const CheckDefinition& check : AllChecks()) {
    if (check.name != name) continue;
    const ValidationContext context{library, module, static_cast<uint64_t>(*seed),
                                    static_cast<int>(*runs)};
    CheckProgress progress(
        [](const std::string& stage) { Send(MessageTag::kNote, PayloadWriter().Text(stage)); });
    CheckOutcome outcome;
    try {
      outcome = check.run(context, progress);
    } catch (const ProtocolError&) {
      throw;
    } catch (const std::exception& error) {
      outcome = {false, std::string("the check stopped: ") + error.what()};
    }
    Send(MessageTag::kOutcome, PayloadWriter().U32(outcome.passed ? 1 : 0).Text(outcome.detail));
    // As an isolated check's process does: no destructors of the module's
    // state once the outcome is out.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  throw ProtocolError("no check named '" + name + "'");
}

int Serve(int argc, char** argv) {
  Send(MessageTag::kHello,
       PayloadWriter().U32(kCompanionProtocolVersion).Text(KindName(OwnKind())));
  if (argc < 4) throw ProtocolError("usage: ovhost-companion VERSION COMMAND LIB [ARGUMENTS]");
  const std::string version = argv[1], command = argv[2], path = argv[3];
  if (version != std::to_string(kCompanionProtocolVersion)) {
    throw ProtocolError("ovhost speaks protocol " + version + ", this companion " +
                        std::to_string(kCompanionProtocolVersion));
  }
  // ovhost has looked at the file's headers already; a companion started
  // by hand looks again, as it maps the file.
  RequireWholeLibrary(path);
  std::unique_ptr<ovhost::ModuleLibrary> library;
  {
    const ovhost::CallScope loading(ovhost::ModuleCall::kLoading);
    library = LoadModuleLibrary(path);
  }
  const ModuleDescription module = Describe(*CreateInstance(*library));
  if (command == "describe" && argc == 4) {
    PayloadWriter out;
    WriteDescription(out, module);
    Send(MessageTag::kDescription, out);
    std::fflush(nullptr);
    std::_Exit(0);
  }
  if (command == "render" && argc == 4) {
    PayloadWriter out;
    WriteDescription(out, module);
    Send(MessageTag::kDescription, out);
    ServeRender(*library, module);
    return 0;
  }
  if (command == "check" && argc == 7) {
    RunCheck(*library, module, argv[4], argv[5], argv[6]);
    return 0;
  }
  throw ProtocolError("unknown companion command '" + command + "' or wrong arguments");
}

}  // namespace

}  // namespace ovtool

int main(int argc, char** argv) {
  ovtool::TakeChannel();
  if (ovtool::g_to_ovhost == nullptr) return 2;
  ovhost::ShowCallsOn(ovtool::MapCallBoard());
  ovhost::SetAllocationFailureHandler(ovtool::ReportOutOfMemory);
#ifdef __EMSCRIPTEN__
  ovhost::SetWasmFaultHandlers(ovtool::ReportWasmCrash, ovtool::ReportOutOfMemory);
#endif
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(ovtool::ReportException);
  std::signal(SIGABRT, ovtool::ReportAbort);
#endif
  try {
    return ovtool::Serve(argc, argv);
  } catch (const std::exception& error) {
    try {
      ovtool::Send(ovtool::MessageTag::kError, ovtool::PayloadWriter().Text(error.what()));
    } catch (const std::exception&) {
      // ovhost is gone; nobody is left to tell.
    }
    return 2;
  }
}
