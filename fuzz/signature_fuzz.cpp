// Feeds one input as a signature file and as a public key. Beyond not crashing: the comments of
// an accepted signature are single lines, and an accepted key reads back the same from the file
// we write for it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "signature/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto signature = tolva::minisign::ParseSignature(text)) {
        if (signature->trustedComment.find('\n') != std::string::npos ||
            signature->untrustedComment.find('\n') != std::string::npos) {
            std::abort();
        }
        (void)tolva::minisign::CommentNamesVersion(signature->trustedComment, "3.1");
    }
    if (const auto key = tolva::minisign::ParsePublicKey(text)) {
        const auto again = tolva::minisign::ParsePublicKey(tolva::minisign::PublicKeyFile(*key));
        if (!again || again->key != key->key || again->keyId != key->keyId) {
            std::abort();
        }
    }
    return 0;
}
