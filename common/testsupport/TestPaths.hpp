#pragma once
// Where tests find this build's programs, generated models and the source tree. The paths live in
// one generated file of the build folder, not on the compile lines, so a test object is the same in
// every clone and comes from the compiler cache. Every test source sees this header first.
namespace tavro::testpaths {

const char* binDir();
const char* libDir();
const char* testModelsDir();
const char* sourceDir();

}  // namespace tavro::testpaths

#define TAVRO_BIN_DIR (::tavro::testpaths::binDir())
#define TAVRO_TEST_MODELS_DIR (::tavro::testpaths::testModelsDir())
#define TAVRO_SOURCE_DIR (::tavro::testpaths::sourceDir())
