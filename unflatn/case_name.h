// Test support for unflatn's tests: readable names of table cases.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace unflatn::testing {

// Test name from a case's description: runs of other characters become '_'.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)))
            name += *p;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

}  // namespace unflatn::testing
