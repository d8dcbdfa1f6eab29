#pragma once
#include <string>

#include "exchange.h"

namespace tolva::cloud {

// Streams a stored content as the answer (ranges included); a "code" error document when its
// bytes are missing.
void ServeContent(Exchange& ex, const Content& content, const std::string& downloadName);
// Streams a file from disk, or answers 404.
void ServeFile(Exchange& ex, const std::filesystem::path& file, const std::string& contentType);

}  // namespace tolva::cloud
