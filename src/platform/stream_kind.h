// What a standard stream of the process is, as far as the caller's line cares: a
// host that hands the caller over on stdin and stdout leaves a socket or pipes there.
#pragma once

namespace tallyon {

enum class StreamKind { kNone, kSocket, kPipe, kTty, kOther };

StreamKind KindOfStream(int fd);

}  // namespace tallyon
