#pragma once
// Shared pieces of the Supertonic-3 tests.
#include <gtest/gtest.h>

#include "tts/supertonic3/Supertonic3Error.hpp"

namespace supertonic3test {

// The error `f` throws; a failure of the test when it throws none.
template <typename F>
vocalith::Supertonic3Error caught(F&& f) {
    try {
        f();
    } catch (const vocalith::Supertonic3Error& e) {
        return e;
    }
    ADD_FAILURE() << "no Supertonic3Error";
    return vocalith::Supertonic3Error::emptyText();
}

}  // namespace supertonic3test
