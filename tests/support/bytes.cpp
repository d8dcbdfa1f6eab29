/*
 * Builds byte strings for tests: a file's content read in binary mode, ints cast one per char, and
 * a seeded Mersenne Twister stream.
 */
#include "bytes.h"

#include <fstream>
#include <iterator>
#include <random>

namespace tolva::testing_support {

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (const int v : values) {
        out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out) {
        // Only the low eight bits of each 32-bit draw are kept, one draw per byte.
        c = static_cast<char>(gen() & 0xFFU);
    }
    return out;
}

}  // namespace tolva::testing_support
