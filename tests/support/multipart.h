#pragma once
// Multipart bodies as the client writes them.
#include <string>

namespace tolva::testing_support {

// An upload: the "name" part, then the "filedata" part with `content`.
std::string UploadBody(const std::string& boundary, const std::string& fileName,
                       const std::string& content);

}  // namespace tolva::testing_support
