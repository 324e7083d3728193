// The listing checker of the whole-run tests against bytes worked out by
// hand, case by case.

#include "support/listing_model.h"

#include <gtest/gtest.h>

#include "support/listing_cases.h"

namespace {

using testing_support::ListingCase;

class ExpectedListingTest : public ::testing::TestWithParam<ListingCase> {};

// Only the model is called here, not the program it is used to check, so a failure points at the
// model or at the case's own bytes.
TEST_P(ExpectedListingTest, HandWorkedBytes) {
    EXPECT_EQ(testing_support::ExpectedListing(GetParam().before, GetParam().downloads), GetParam().after);
}

// Becomes the last part of the test's name, so labels must be unique within one instantiation and
// hold only characters GoogleTest accepts there.
std::string Label(const ::testing::TestParamInfo<ListingCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(LineEnds, ExpectedListingTest, ::testing::ValuesIn(testing_support::LineEndCases()), Label);
INSTANTIATE_TEST_SUITE_P(EntriesAndNames, ExpectedListingTest, ::testing::ValuesIn(testing_support::NameCases()),
                         Label);
INSTANTIATE_TEST_SUITE_P(CountLines, ExpectedListingTest, ::testing::ValuesIn(testing_support::CountLineCases()),
                         Label);
INSTANTIATE_TEST_SUITE_P(Brackets, ExpectedListingTest, ::testing::ValuesIn(testing_support::BracketCases()), Label);

}  // namespace
