/*
 * Entry point: sets up libcurl globally once, then hands control to startup::Init.
 */
#include <curl/curl.h>

#include "startup/init.hpp"

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return startup::Init(argc, argv);
}
