#pragma once
// Valid JSON files of a given size made of one flat array, the shape that costs a reader the most
// memory per byte. Written in pieces, so that a test of a file of hundreds of megabytes does not
// hold it.
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tavro::testsupport {

// A file of exactly `bytes` bytes (at least 2): "[" then `element` repeated with commas between,
// white space where the last element would not fit, then "]".
void writeFlatJsonArray(const std::filesystem::path& path, std::size_t bytes, std::string_view element = "0");

}  // namespace tavro::testsupport
