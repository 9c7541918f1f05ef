/*
 * Unit tests for the alert-mail text helpers. constructmsgbody builds an HTML body from
 * comma-separated rows, a heading, a column list, an alert type, an activation list and a link,
 * and the tests fix its exact markup and escaping. Further tests cover html_unescape, the header
 * cleaners one_line and encode_header_value, address checks, envelope sender extraction, form
 * encoding, build_incident_fields (which maps a JSON object of placeholders to row values) and
 * split_text. Each test calls a function directly and compares whole strings or searches for
 * fragments, so any change in an emitted byte fails a test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mainemail/mail_text.hpp"
#include "mainemail/mainemail.hpp"

namespace {

using mainemail::constructmsgbody;

// Every body ends with this exact text. The expected strings below append it, so a change to the
// footer must be copied here.
const std::string kFooter =
    "<p>If you are the incorrect recipient of this email - then please notify the sender of this email."
    "<p>Strandix - https://strandix.example - support@strandix.example";

// Each comma-separated row becomes one table row of cells. The column list becomes a heading row
// with every name in bold. The subject argument never appears in the body.
TEST(AlertBody, ThreeRowsGiveOneBoldHeadingRowAndThreeRowsOfCells) {
  const std::vector<std::string> rows = {"2024-01-01,KXQ-a,orders", "2024-01-02,KXQ-b,payments",
                                         "2024-01-03,KXQ-c,refunds"};
  // Arguments in the order used throughout: rows, heading, subject, column list, alert type,
  // activation list, link. With an empty activation list and a sendemail type, nothing is added
  // between the table and the link line.
  const std::string body = constructmsgbody(rows, "The Following 3 Consumers Have Not Consumed Topics for More Than 5 Days",
                                            "ignored subject", "LastReadofTopic,Consumerid,Topic",
                                            "consumersendemail", "", "http://dash/x?a=1&origin=email");
  // The '&' in the link comes out as '&amp;', so the link is escaped like every other inserted
  // value.
  EXPECT_EQ(body,
            "<b><font color=red>The Following 3 Consumers Have Not Consumed Topics for More Than 5 Days</font></b>"
            "<p><table border=1>"
            "<tr><td><b>LastReadofTopic</b></td><td><b>Consumerid</b></td><td><b>Topic</b></td></tr>"
            "<tr><td>2024-01-01</td><td>KXQ-a</td><td>orders</td></tr>"
            "<tr><td>2024-01-02</td><td>KXQ-b</td><td>payments</td></tr>"
            "<tr><td>2024-01-03</td><td>KXQ-c</td><td>refunds</td></tr>"
            "</table>"
            "<p>NOLVA DASHBOARD URL: http://dash/x?a=1&amp;origin=email" +
                kFooter);
}

// Only the two autodisable types add the activation paragraph. The consumer type mentions
// consumers and the producer type mentions topics, and both append the activation list after a
// line break.
TEST(AlertBody, ActivationListFollowsOnlyForTheAutoDisableTypes) {
  struct Case {
    const char* types;
    std::string expected_between_table_and_link;
  };
  const Case cases[] = {
      {"consumerautodisable",
       "<p>If you want to ACTIVATE consumers again -  you can copy/paste this list in Lumo For Batch "
       "Activation:<br>KXQ-a,KXQ-b"},
      {"producerautodisable",
       "<p>If you want to ACTIVATE topics again -  you can copy/paste this list in Lumo For Batch "
       "Activation:<br>KXQ-a,KXQ-b"},
      {"consumersendemail", ""},
      {"producersendemail", ""},
  };
  for (const Case& c : cases) {
    // With no rows, the table holds just the one-column heading row built from "A".
    const std::string body = constructmsgbody({}, "h", "s", "A", c.types, "KXQ-a,KXQ-b", "u");
    EXPECT_EQ(body, "<b><font color=red>h</font></b><p><table border=1><tr><td><b>A</b></td></tr></table>" +
                        c.expected_between_table_and_link + "<p>NOLVA DASHBOARD URL: u" + kFooter)
        << c.types;
  }
}

// Every inserted value is escaped: cells, column names, heading and activation list. Double and
// single quotes become the numeric references &#34; and &#39;.
TEST(AlertBody, InsertedValuesAreHtmlEscaped) {
  const std::string body =
      constructmsgbody({"<script>alert(1)</script>,a&b,\"q\" 'x'"}, "Days <b>", "", "<i>col</i>",
                       "consumerautodisable", "KXQ-<x>", "http://h/p?a=1&amp;b=&lt;2&gt;&#39;");
  EXPECT_NE(body.find("<tr><td>&lt;script&gt;alert(1)&lt;/script&gt;</td><td>a&amp;b</td>"
                      "<td>&#34;q&#34; &#39;x&#39;</td></tr>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<td><b>&lt;i&gt;col&lt;/i&gt;</b></td>"), std::string::npos) << body;
  EXPECT_NE(body.find("<font color=red>Days &lt;b&gt;</font>"), std::string::npos) << body;
  EXPECT_NE(body.find("Activation:<br>KXQ-&lt;x&gt;"), std::string::npos) << body;
  // References in the link are resolved once, then the link is written safely again.
  EXPECT_NE(body.find("NOLVA DASHBOARD URL: http://h/p?a=1&amp;b=&lt;2&gt;&#39;<p>"), std::string::npos) << body;
  // No raw script tag survives anywhere in the body.
  EXPECT_EQ(body.find("<script>"), std::string::npos);
}

// Named references amp, lt, gt, quot and apos resolve, as do decimal and hex numeric references
// (with x or X), which are written out as UTF-8. A reference to code point 0 becomes the
// three-byte replacement sequence. Unknown names, a bare '&', a name without its semicolon and hex
// without digits are all kept as written.
TEST(HtmlUnescape, ResolvesReferencesAndKeepsTheRest) {
  const std::pair<const char*, const char*> cases[] = {
      {"a&amp;b", "a&b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#39;&#x27;&#X41;", "''A"},
      {"&#233;", "\xC3\xA9"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&unknown; & &amp", "&unknown; & &amp"},
      {"&#xZZ;", "&#xZZ;"},
      {"no references", "no references"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mainemail::html_unescape(in), out) << in;
}

// A CRLF pair becomes one space, as does a lone CR or LF, so "a\r\n\r\nbody" gives two spaces. Tab
// is kept, and each other control byte, DEL included, becomes a space. Pure ASCII passes through
// encode_header_value unchanged, so a value can never start a new header line.
TEST(HeaderValues, NeverCarryLineBreaks) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain subject", "plain subject"},
      {"a\r\nBcc: spy@example.net", "a Bcc: spy@example.net"},
      {"a\nb\rc", "a b c"},
      {"a\r\n\r\nbody", "a  body"},
      {"tab\tstays", "tab\tstays"},
      {"nul\x01\x7f", "nul  "},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(mainemail::one_line(in), out) << in;
    EXPECT_EQ(mainemail::encode_header_value(in), out) << in;
  }
}

// Input with bytes above ASCII becomes base64 encoded-words with charset UTF-8, and the CRLF is
// removed before encoding.
TEST(HeaderValues, TextOutsideAsciiBecomesShortUtf8EncodedWords) {
  EXPECT_EQ(mainemail::encode_header_value("Gr\xC3\xB6\xC3\x9F" "e"), "=?UTF-8?B?R3LDtsOfZQ==?=");
  // A long subject of two-byte characters: several words, none longer than 75
  // characters and none ending inside a character (45 bytes = 22 characters + 1 byte would).
  std::string long_subject;
  // 60 two-byte sequences make 120 bytes, before the appended CRLF and Bcc text.
  for (int i = 0; i < 60; ++i) long_subject += "\xC3\xA9";
  const std::string encoded = mainemail::encode_header_value(long_subject + "\r\nBcc: x@y.z");
  EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
  size_t words = 0;
  // Encoded words are joined by single spaces, so splitting on ' ' yields whole words that must
  // each be framed and at most 75 characters long.
  for (const std::string& word : mainemail::split_text(encoded, ' ')) {
    ++words;
    EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
    EXPECT_LE(word.size(), 75u) << word;
  }
  // At least 120 bytes at no more than 44 bytes per word need at least three words.
  EXPECT_GE(words, 3u);
  // 44 bytes per full word: 22 whole two-byte characters -> 60 base64 characters.
  EXPECT_EQ(encoded.substr(0, encoded.find(' ')).size(), 10 + 60 + 2u);
}

// The accepted form is one local part, one '@' and a domain. The local part may hold dots, '+' and
// apostrophes, but no dot at either end and no doubled dot. Domain labels must be non-empty, with
// no leading hyphen and no underscore, and a one-label domain passes. Spaces, line breaks, display
// names, quoted local parts, bracketed literals and comma lists all fail.
TEST(Recipients, OnlyPlausibleAddressesPass) {
  const std::pair<const char*, bool> cases[] = {
      {"ops@example.com", true},
      {"first.last+tag@mail.example.org", true},
      {"o'neil@example.co.uk", true},
      {"root@localhost", true},
      {"", false},
      {"no-at-sign", false},
      {"two@@example.com", false},
      {"a@b@example.com", false},
      {"@example.com", false},
      {"ops@", false},
      {"ops @example.com", false},
      {"ops@example.com\r\nBcc: spy@example.net", false},
      {"ops@example.com\n", false},
      {"Ops <ops@example.com>", false},
      {"\"quoted\"@example.com", false},
      {".ops@example.com", false},
      {"ops.@example.com", false},
      {"o..ps@example.com", false},
      {"ops@-example.com", false},
      {"ops@example..com", false},
      {"ops@exa_mple.com", false},
      {"ops@[127.0.0.1]", false},
      {"ops@example.com,other@example.com", false},
  };
  for (const auto& [address, plausible] : cases) EXPECT_EQ(mainemail::is_plausible_address(address), plausible) << address;
}

// When angle brackets are present, the text inside them is returned. Otherwise the input is
// returned as it is, and empty stays empty.
TEST(Recipients, EnvelopeSenderIsTheAddressInsideAngleBrackets) {
  EXPECT_EQ(mainemail::envelope_address("alerts@example.com"), "alerts@example.com");
  EXPECT_EQ(mainemail::envelope_address("Alerts Team <alerts@example.com>"), "alerts@example.com");
  EXPECT_EQ(mainemail::envelope_address(""), "");
}

// Names are sorted by byte value and pairs are joined as name=value with '&'. A space becomes '+'.
// Letters, digits and ~ . _ - are kept, and every other byte, including each byte of a multi-byte
// sequence, becomes %XX in upper-case hex.
TEST(FormEncoding, NamesAscendingAndValuesUrlEncoded) {
  EXPECT_EQ(mainemail::form_encode({{"username", "sn user"}, {"password", "p&ss=w0rd/\xC3\xA9~._-"}}),
            "password=p%26ss%3Dw0rd%2F%C3%A9~._-&username=sn+user");
  // 'B' (0x42) sorts before "a b" (0x61), which sorts before "b". An empty value still gives "b=",
  // and an empty map gives an empty string.
  EXPECT_EQ(mainemail::form_encode({{"b", ""}, {"a b", "1"}, {"B", "2"}}), "B=2&a+b=1&b=");
  EXPECT_EQ(mainemail::form_encode({}), "");
}

// Each string value that names a known column is replaced by that column's value from the row.
// Non-string values and unknown names such as "NotAPlaceholder" are dropped. Assignedto takes the
// assignee argument and Priority always gives "Low".
TEST(IncidentFields, PlaceholdersFollowTheKindOfAlert) {
  const std::string mapping = R"({
      "z_topic": "Topic", "assigned_to": "Assignedto", "caller": "Consumerid", "producer": "Producerid",
      "lastread": "LastReadofTopic", "lastwrite": "LastWritetoTopic", "host": "Brokerhost", "port": "Brokerport",
      "company": "Companyname", "email": "Contactemail", "contact": "Contactname", "desc": "Description",
      "location": "Location", "urgency": "Priority", "count": 5, "flag": true, "other": "NotAPlaceholder"})";
  // The eleven values line up with the consumer columns LastReadofTopic, Consumerid, Topic,
  // Brokerhost, Brokerport, Companyname, Contactemail, Contactname, Description, Location and
  // Producerid. For producer alerts the first value is LastWritetoTopic and the second is
  // Producerid, so "producer" gets KXQ-c1, while caller, lastread and the eleventh value are
  // unused.
  const std::string row = "2024-01-01,KXQ-c1,orders,broker1,9092,Acme Inc,ops@example.com,Ann,Orders feed,Berlin,KXQ-p1";
  struct Case {
    const char* types;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {"consumer",
       {{"assigned_to", "ops team"}, {"caller", "KXQ-c1"}, {"company", "Acme Inc"}, {"contact", "Ann"},
        {"desc", "Orders feed"}, {"email", "ops@example.com"}, {"host", "broker1"}, {"lastread", "2024-01-01"},
        {"location", "Berlin"}, {"port", "9092"}, {"producer", "KXQ-p1"}, {"urgency", "Low"}, {"z_topic", "orders"}}},
      {"producer",
       {{"assigned_to", "ops team"}, {"company", "Acme Inc"}, {"contact", "Ann"}, {"desc", "Orders feed"},
        {"email", "ops@example.com"}, {"host", "broker1"}, {"lastwrite", "2024-01-01"}, {"location", "Berlin"},
        {"port", "9092"}, {"producer", "KXQ-c1"}, {"urgency", "Low"}, {"z_topic", "orders"}}},
  };
  for (const Case& c : cases) {
    const auto result = mainemail::build_incident_fields(mapping, row, c.types, "ops team");
    EXPECT_FALSE(result.error) << c.types;
    EXPECT_EQ(result.fields, c.expected) << c.types;
  }
}

TEST(IncidentFields, MissingValuesAreSentEmpty) {
  // A consumer text with three values: Producerid (value 10) and Location (value 9) are empty.
  const auto result = mainemail::build_incident_fields(R"({"p":"Producerid","l":"Location","t":"Topic"})",
                                                       "2024-01-01,KXQ-c1,orders", "consumer", "");
  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.fields, (std::map<std::string, std::string>{{"l", ""}, {"p", ""}, {"t", "orders"}}));
  // Empty values are kept in the encoding as "name=", not left out.
  EXPECT_EQ(mainemail::form_encode(result.fields), "l=&p=&t=orders");
}

// An empty string, an array, a string, malformed text and a number all set a non-empty error
// message and leave fields empty.
TEST(IncidentFields, FormFieldsThatAreNotAJsonObjectAreAnError) {
  for (const char* mapping : {"", "[1,2]", "\"text\"", "{not json", "42"}) {
    const auto result = mainemail::build_incident_fields(mapping, "a,b", "consumer", "x");
    ASSERT_TRUE(result.error) << mapping;
    EXPECT_FALSE(result.error->empty()) << mapping;
    EXPECT_TRUE(result.fields.empty()) << mapping;
  }
}

// There is always one more piece than separators: empty input gives one empty piece, and a
// trailing comma gives an empty last piece.
TEST(SplitText, KeepsEmptyPieces) {
  EXPECT_EQ(mainemail::split_text("", ','), std::vector<std::string>{""});
  EXPECT_EQ(mainemail::split_text("a,,b,", ','), (std::vector<std::string>{"a", "", "b", ""}));
}

}  // namespace
