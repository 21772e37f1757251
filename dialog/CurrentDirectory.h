#pragma once
// The process's current directory as read into a buffer of `bufferLength` characters, the
// terminating zero included; nothing when it does not fit or cannot be read. The platform file
// is chosen by the build.
#include <cstddef>
#include <optional>
#include <string>

namespace tavisk {

std::optional<std::u16string> ReadCurrentDirectory(size_t bufferLength);

} // namespace tavisk
