#pragma once
// Dashboard actions: "Save" appends a page's rows to its data file under
// strandix/views/data, mails the file, and, when the page names a Kafka topic,
// creates that topic and writes the page's request record to it. Old data
// files are deleted by age on every save.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "hub/hub.hpp"

namespace hub {

// Where the data files live, relative to the working directory.
inline constexpr const char* kDataFolder = "./strandix/views/data";

// Partitions and replication factor of a topic that a save creates.
inline constexpr std::int32_t kSaveTopicPartitions = 3;
inline constexpr std::int16_t kSaveTopicReplication = 3;

// Runs the page's action list (the first record's action and topic, then the
// action record's 11 texts). Only "Save" acts; lists shorter than 13 texts do
// nothing. The save itself runs as a task of its own.
void doAction(TextList actions, ConnPtr page);

// Appends the rows of `data` (joined with ";") to the data file of `topic`:
// all rows to a new file, every row but the header to an existing one. Saves
// to one file take turns, so each save's rows stay together. Then mails the
// file. `connection` and `maintopic` are not used. Topics that are not plain
// names make no file.
void doSave(const std::string& topic, const std::string& data, ConnPtr connection, const std::string& filehours,
            const std::string& filenum, const std::string& emails, const std::string& maintopic,
            const std::string& maxfilenum);

// Deletes old data files, names the data file of `topic` and says whether the
// rows go after an existing header: when `filenum` has reached `maxfilenum`
// the file is deleted so that it starts again with its header.
struct DataFile {
  std::string name;
  bool exists = false;
};
DataFile checkFiletime(const std::string& filehours, const std::string& topic, std::int64_t filenum,
                       std::int64_t maxfilenum);

// Deletes the entries of the data folder last changed more than `filehours`
// hours ago (0 when not a number).
void deletefiles(const std::string& filehours);

// Mails `filename` to each address of the e-mail list, one mail per address.
void doEmail(const std::string& filename, const std::string& emails);

// Creates a topic on the bootstrap servers; failures are logged. Always
// returns the empty text.
std::string createtopicsfast(const std::string& topic, std::int32_t numpartitions, std::int16_t replicationfactor);

// The pure pieces, exposed for tests.

// "./strandix/views/data/" + topic + "_" + port + ".csv"
std::string data_file_name(const std::string& topic, int port);

// The e-mail list: recipients before the first ":", then "subject=" and
// "body=" pieces, read only when the text holds "subject=" somewhere.
struct EmailList {
  std::vector<std::string> recipients;
  std::string subject = "ALERT TRIGGERED";
  std::string body = "Details in the attached file";
};
EmailList parse_email_list(const std::string& emails);

// An age as hours, minutes and seconds with fractions, e.g. "26h3m7.25s".
std::string age_text(std::chrono::nanoseconds age);

}  // namespace hub
