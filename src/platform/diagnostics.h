// One line on stderr for the host's logs: what failed and where.
#pragma once

#include <string_view>

namespace tallyon {

// Writes "tallyon: ", the text and a line end to stderr as one write; control
// characters in the text become "?" so that it stays one line.
void WriteDiagnostic(std::string_view text);

}  // namespace tallyon
