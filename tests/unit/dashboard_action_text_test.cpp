// The pure pieces of the dashboard save action: the e-mail list, the data file
// name and the age text of deleted files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hub/actions.hpp"

namespace {

using Recipients = std::vector<std::string>;

// One table row: the input text and the expected recipients, subject and body.
struct EmailCase {
  const char* name;
  std::string text;
  Recipients recipients;
  std::string subject;
  std::string body;
};

// Lets gtest print a failing case by its name.
void PrintTo(const EmailCase& c, std::ostream* os) { *os << c.name; }

class EmailList : public ::testing::TestWithParam<EmailCase> {};

TEST_P(EmailList, SplitsRecipientsSubjectAndBody) {
  const EmailCase& c = GetParam();
  const hub::EmailList list = hub::parse_email_list(c.text);
  EXPECT_EQ(list.recipients, c.recipients);
  EXPECT_EQ(list.subject, c.subject);
  EXPECT_EQ(list.body, c.body);
}

constexpr const char* kDefaultSubject = "ALERT TRIGGERED";
constexpr const char* kDefaultBody = "Details in the attached file";

// Addresses come before the first colon and are split on commas, with empty entries kept. Subject
// and body are read only when "subject=" appears; otherwise both keep their defaults. Each value
// ends at the next ':' or '=', so "subject=a=b" yields "a". Empty text gives one empty recipient.
INSTANTIATE_TEST_SUITE_P(
    Table, EmailList,
    ::testing::Values(
        EmailCase{"SubjectAndBody", "a@x.test,b@y.test:subject=Daily:body=See file", {"a@x.test", "b@y.test"},
                  "Daily", "See file"},
        // The pieces are read only when "subject=" appears somewhere.
        EmailCase{"BodyWithoutSubjectKeepsBothDefaults", "a@x.test,b@y.test:body=See file",
                  {"a@x.test", "b@y.test"}, kDefaultSubject, kDefaultBody},
        EmailCase{"SubjectOnly", "a@x.test:subject=Weekly", {"a@x.test"}, "Weekly", kDefaultBody},
        EmailCase{"ValueEndsAtTheNextEquals", "a@x.test:subject=a=b:body=c=d", {"a@x.test"}, "a", "c"},
        EmailCase{"NoPieces", "a@x.test", {"a@x.test"}, kDefaultSubject, kDefaultBody},
        EmailCase{"EmptyList", "", {""}, kDefaultSubject, kDefaultBody},
        EmailCase{"EmptyAddressesStayInTheList", "a@x.test,,b@y.test,", {"a@x.test", "", "b@y.test", ""},
                  kDefaultSubject, kDefaultBody}));

// The name is topic, underscore, port, ".csv", under a fixed relative folder.
TEST(DataFileName, TopicAndServerPortUnderTheDataFolder) {
  EXPECT_EQ(hub::data_file_name("prices", 8000), "./strandix/views/data/prices_8000.csv");
}

// Hours, minutes and seconds are all written once the age reaches a unit, zeros included
// ("1h0m0s"), with the fraction of seconds trimmed of trailing zeros. Ages under one second switch
// to millisecond, microsecond or nanosecond units. Zero gives "0s", and a negative age gets a
// leading minus.
TEST(AgeText, HoursMinutesAndSecondsWithFractions) {
  using namespace std::chrono;
  EXPECT_EQ(hub::age_text(hours(26) + minutes(3) + milliseconds(7250)), "26h3m7.25s");
  EXPECT_EQ(hub::age_text(hours(1)), "1h0m0s");
  EXPECT_EQ(hub::age_text(minutes(3) + seconds(7)), "3m7s");
  EXPECT_EQ(hub::age_text(seconds(7) + nanoseconds(1)), "7.000000001s");
  EXPECT_EQ(hub::age_text(milliseconds(1) + microseconds(500)), "1.5ms");
  EXPECT_EQ(hub::age_text(microseconds(2)), "2\xC2\xB5s");
  EXPECT_EQ(hub::age_text(nanoseconds(15)), "15ns");
  EXPECT_EQ(hub::age_text(nanoseconds(0)), "0s");
  EXPECT_EQ(hub::age_text(-seconds(90)), "-1m30s");
}

}  // namespace
