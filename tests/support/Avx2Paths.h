#pragma once

#include "Lanes.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

// The instruction paths this CPU runs: always the baseline, AVX2 where it has it. A machine
// without AVX2 (an older PC, or ARM) says in the test's output, once per test, that the AVX2
// path went unchecked there, so that a green run never hides it.
inline std::vector<bool> avx2Paths()
{
    if (cpuHasAvx2())
        return { false, true };

    static std::string toldFor;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (const auto name = std::string (test->test_suite_name()) + "." + test->name(); name != toldFor)
    {
        toldFor = name;
        std::cout << "[  NOT RUN ] " << name << ": the AVX2 path, which this CPU does not have\n";
    }
    return { false };
}
