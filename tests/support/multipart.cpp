/*
 * Concatenates a two-part form-data body: a text part named "name" holding the file name, then a
 * "filedata" part holding content, each opened by --boundary and the whole closed by --boundary--.
 */
#include "multipart.h"

namespace tolva::testing_support {

std::string UploadBody(const std::string& boundary, const std::string& fileName,
                       const std::string& content) {
    return "--" + boundary +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Disposition: form-data; "
           "name=\"name\"\r\n\r\n" +
           fileName + "\r\n--" + boundary +
           "\r\nContent-Disposition: form-data; name=\"filedata\"; filename=\"" + fileName +
           "\"\r\nContent-Type: multipart/form-data\r\n\r\n" + content + "\r\n--" + boundary +
           "--\r\n";
}

}  // namespace tolva::testing_support
