#pragma once
// Byte strings for tests: a file's whole content, bytes written out by value, reproducible noise.
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace tolva::testing_support {

// Empty when the file cannot be read.
std::string ReadFile(const std::filesystem::path& file);
// Bytes({0xFF, 0xFE}): each value as one byte.
std::string Bytes(std::initializer_list<int> values);
// The same bytes for the same seed, so a failure can be run again.
std::string RandomBytes(std::size_t size, unsigned seed);

}  // namespace tolva::testing_support
