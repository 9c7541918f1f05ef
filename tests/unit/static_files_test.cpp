/*
 * Runs StaticFileServer over a temporary tree rooted at views, which SetUp rebuilds before each
 * test with one file outside the root and three symlinks. The tests check that files, index pages,
 * listings and trailing-slash redirects are served and that HEAD returns a length but no body.
 * They also check that a target is refused with 404 when it decodes to a path outside the root,
 * reaches a link out or into the password folder, names that folder in any letter case or escape,
 * or does not exist. Bad escapes get 400.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "http/static_files.hpp"
#include "support/process.hpp"

namespace {

namespace fs = std::filesystem;
using http::bhttp::status;

class StaticFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(site_ + "/views/sub");
    fs::create_directories(site_ + "/views/externaldashboardpasswords_for_nginx");
    fs::create_directories(site_ + "/views/withindex");
    testsupport::write_file(site_ + "/views/sub/page.html", "<p>page</p>");
    testsupport::write_file(site_ + "/views/withindex/index.html", "<p>index</p>");
    testsupport::write_file(site_ + "/views/externaldashboardpasswords_for_nginx/board", "secret");
    testsupport::write_file(site_ + "/outside.txt", "outside");
    fs::create_symlink(site_ + "/outside.txt", site_ + "/views/link-out");
    // This link leads into the password folder, so refusal has to follow where a path resolves and
    // not only its name.
    fs::create_directory_symlink(site_ + "/views/externaldashboardpasswords_for_nginx", site_ + "/views/pw-link");
    // This link's target stays inside views, so it must still be served.
    fs::create_symlink(site_ + "/views/sub/page.html", site_ + "/views/link-in.html");
  }

  // Builds an HTTP/1.1 request (version 11) and hands it straight to serve, with no socket in
  // between.
  http::Response get(const std::string& target, http::bhttp::verb verb = http::bhttp::verb::get) {
    http::Request req{verb, target, 11};
    return server_.serve(req);
  }

  std::string site_ = testsupport::make_temp_dir("static");
  http::StaticFileServer server_{site_ + "/views"};
};

TEST_F(StaticFiles, ServesFilesIndexesAndListings) {
  auto page = get("/sub/page.html");
  EXPECT_EQ(page.result(), status::ok);
  EXPECT_EQ(page.body(), "<p>page</p>");
  EXPECT_EQ(page[http::bhttp::field::content_type], "text/html; charset=utf-8");

  EXPECT_EQ(get("/withindex/").body(), "<p>index</p>");

  auto listing = get("/sub/");
  EXPECT_EQ(listing.result(), status::ok);
  EXPECT_NE(listing.body().find("<a href=\"page.html\">page.html</a>"), std::string::npos);

  auto root_listing = get("/");
  EXPECT_NE(root_listing.body().find("sub/"), std::string::npos);
  // Listings leave out the password folder.
  EXPECT_EQ(root_listing.body().find("externaldashboardpasswords_for_nginx"), std::string::npos);

  auto redirect = get("/sub");
  EXPECT_EQ(redirect.result(), status::moved_permanently);
  // A directory named without its trailing slash redirects to its own name plus a slash, as a
  // relative Location.
  EXPECT_EQ(redirect[http::bhttp::field::location], "sub/");

  EXPECT_EQ(get("/link-in.html").body(), "<p>page</p>");  // a link that stays inside is fine
  // The query string plays no part in finding the file.
  EXPECT_EQ(get("/sub/page.html?x=1").result(), status::ok);
}

TEST_F(StaticFiles, HeadHasLengthButNoBody) {
  auto head = get("/sub/page.html", http::bhttp::verb::head);
  EXPECT_EQ(head.result(), status::ok);
  EXPECT_TRUE(head.body().empty());
  // Content-Length is 11, the size of "<p>page</p>", even though the body is empty.
  EXPECT_EQ(head[http::bhttp::field::content_length], "11");
}

TEST_F(StaticFiles, NeverLeavesTheRootNorServesThePasswordFolder) {
  const char* refused[] = {
      "/../outside.txt",
      "/%2e%2e/outside.txt",
      "/%2E%2E/outside.txt",
      "/sub/../../outside.txt",
      "/sub/%2e%2e/%2e%2e/outside.txt",
      "/..%2foutside.txt",
      "/externaldashboardpasswords_for_nginx/board",
      "/EXTERNALDASHBOARDPASSWORDS_FOR_NGINX/board",
      "/ExternalDashboardPasswords_For_Nginx/board",
      "/%65xternaldashboardpasswords_for_nginx/board",
      "/externaldashboardpasswords_for_nginx/",
      "/sub/../externaldashboardpasswords_for_nginx/board",
      "/pw-link/board",
      "/link-out",
      "/missing.html",
  };
  for (const char* target : refused) {
    auto res = get(target);
    EXPECT_EQ(res.result(), status::not_found) << target;
    // A refusal's body must not carry the password file's text or the outside file's text.
    EXPECT_EQ(res.body().find("secret"), std::string::npos) << target;
    EXPECT_EQ(res.body().find("outside"), std::string::npos) << target;
  }
}

TEST_F(StaticFiles, MalformedEscapesAreBadRequests) {
  // Non-hex digits after %, a % with only one digit, and an encoded NUL byte each give 400 rather
  // than 404.
  for (const char* target : {"/sub/%zz", "/sub/%4", "/sub/%00page.html"}) {
    EXPECT_EQ(get(target).result(), status::bad_request) << target;
  }
}

}  // namespace
