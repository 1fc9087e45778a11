// The pipe between ovhost and a companion, read as ovhost reads what a
// companion sends: the input is the byte stream, cut where its first byte
// says (the pipe delivers messages in pieces), and every whole message is
// read as the record its tag stands for. A malformed message may only end
// in a ProtocolError; any read past a message's end, overflow or leak is a
// finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "CompanionProtocol.h"

namespace {

using ovtool::MessageTag;
using ovtool::PayloadReader;

void ReadAs(const ovtool::Message& message, int frames) {
  PayloadReader in = message.Reader();
  switch (message.tag) {
    case MessageTag::kHello:
      in.U32();
      in.Text(64);
      break;
    case MessageTag::kDescription:
      ovtool::ReadDescription(in);
      break;
    case MessageTag::kStarted:
    case MessageTag::kClosed:
      ovtool::ReadRequests(in);
      break;
    case MessageTag::kProcessed: {
      in.F64();
      ovtool::ReadRequests(in);
      std::vector<float> samples(static_cast<size_t>(frames));
      in.Floats(samples.data(), frames);
      break;
    }
    case MessageTag::kOutcome:
      in.U32();
      in.Text();
      break;
    case MessageTag::kError:
    case MessageTag::kNote:
    case MessageTag::kCrashed:
      in.Text();
      break;
    default:  // ovhost's own messages, which a companion does not send
      return;
  }
  in.Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t cut = data[0] % (size - 1) + 1;
  const int frames = data[1] % 17;  // the block length the reader expects
  ovtool::FrameDecoder decoder;
  ovtool::Message message;
  try {
    decoder.Append(data + 2, cut > 2 ? cut - 2 : 0);
    while (decoder.Next(&message)) ReadAs(message, frames);
    decoder.Append(data + (cut > 2 ? cut : 2), size - (cut > 2 ? cut : 2));
    while (decoder.Next(&message)) ReadAs(message, frames);
  } catch (const ovtool::ProtocolError&) {
    // What ovhost reports as the companion's fault.
  }
  return 0;
}
