// Listings and statistics (operations 8, 81, 82, 83, 9, 32, 321).
//
// Callers splice these texts into larger documents or query them by member
// name, so member order and spacing are fixed. Inserted values are
// JSON-escaped, so a stored quote or backslash never breaks a listing; values
// without such characters come out unchanged. A "bare" member whose stored
// value is not a JSON number is written as a JSON string instead of breaking
// the document.
#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json_text.hpp"
#include "logging/log.hpp"
#include "nolvadb/listing_text.hpp"
#include "nolvadb/ops.hpp"

namespace nolvadb {

// A stored value with surrounding quotes, such as "acme", gives acme, and a single quote character
// gives empty. Text that does not start with a quote is returned as it is.
std::string_view strip_quotes(std::string_view value) {
  if (value.empty() || value.front() != '"') return value;
  if (value.size() < 2) return {};
  return value.substr(1, value.size() - 2);
}

// Scans a sign, an integer part, a fraction and an exponent; each part that is present needs at
// least one digit, and the whole text must be consumed. For example, -0.5e+3 and 0 pass. 01 fails
// because the scan stops at the 1 after the leading 0, leaving i != n. "1." and an empty string
// fail for want of a digit.
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  const std::size_t n = t.size();
  auto digit = [&](std::size_t k) { return k < n && t[k] >= '0' && t[k] <= '9'; };
  if (i < n && t[i] == '-') ++i;
  if (!digit(i)) return false;
  // A leading zero must stand alone in the integer part.
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == n;
}

std::string bare_value(std::string_view value) {
  if (is_json_number(value)) return std::string(value);
  return common::json_quote(value);
}

double counter_value(std::optional<std::string_view> stored) {
  // Absent and empty both count as 0.
  if (!stored || stored->empty()) return 0.0;
  double v = 0.0;
  const char* first = stored->data();
  const char* last = first + stored->size();
  // from_chars must consume the whole text. 12.5 gives 12.5, 12kb stops at k and gives 0, and a
  // parsed inf or nan is not finite and gives 0.
  auto [ptr, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || ptr != last || !std::isfinite(v)) return 0.0;
  return v;
}

namespace {

// The listings' writer: the shared JSON writer appending straight into the
// caller's reserved buffer, plus the two member forms the listings use.
class ListingWriter : public common::JsonWriter {
 public:
  using JsonWriter::JsonWriter;
  // Writes the member as an escaped JSON string.
  void quoted(std::string_view name, std::string_view value) { key(name).string(value); }
  // A number when the stored text is one, else a quoted string.
  void bare(std::string_view name, std::string_view value) {
    key(name);
    // raw copies the text unescaped, and is reached only for text that passed is_json_number. For
    // example, 9092 stays 9092 while 90a2 is written as a quoted string.
    if (is_json_number(value)) {
      raw(value);
    } else {
      string(value);
    }
  }
};

// Room for a listing: about the size of the file's data (at most 64 MiB), so a
// large listing is not copied again and again while it grows.
void reserve_for_listing(store::Txn& txn, std::string& out) {
  // The estimate is leaf pages times page size from LMDB's stat of the transaction's database,
  // capped at 64 MiB (67108864 bytes). For example, 1000 leaf pages of 4096 bytes reserve 4096000
  // bytes. A failed stat leaves the string unreserved.
  MDB_stat st{};
  if (mdb_stat(txn.handle(), txn.dbi(), &st) != MDB_SUCCESS) return;
  const std::size_t estimate = static_cast<std::size_t>(st.ms_leaf_pages) * st.ms_psize;
  out.reserve(std::min<std::size_t>(estimate, std::size_t{64} << 20));
}

}  // namespace

DbResult count_active(Context& ctx, int code) {
  // Code 8 counts consumers and sums Bytesread(Kb), 81 counts topics and sums Byteswritten(Kb),
  // and any other code, such as 82, counts groups.
  const std::string_view mark = code == 8 ? kConsumerMark : code == 81 ? kTopicMark : kGroupMark;
  const std::string_view counter = code == 8 ? "Bytesread(Kb)" : "Byteswritten(Kb)";
  std::int64_t count = 0;
  double sum = 0.0;
  store::view(ctx.env, [&](store::Txn& txn) {
    // The totals are reset at the start of the body so they describe a single run only.
    count = 0;
    sum = 0.0;
    txn.for_each_bucket([&](const std::string& name) { return contains(name, mark); },
                        [&](const std::string&, const store::Fields& f) {
                          // Only an Isactive of exactly "1" counts; absent, empty or "0" are
                          // skipped.
                          if (f.get("Isactive") != std::optional<std::string_view>("1")) return;
                          ++count;
                          // An unreadable counter adds 0 through counter_value.
                          if (code != 82) sum += counter_value(f.get(counter));
                        });
  });
  if (code == 82) return {"", decimal(count)};
  // The answer is count,sum with one decimal. For example, three active consumers holding 1.5, 2
  // and nothing give "3,3.5", while code 82 gives just "3".
  return {"", fmt::format("{},{:.1f}", count, sum)};
}

DbResult list_active(Context& ctx, bool consumers) {
  const std::string_view mark = consumers ? kConsumerMark : kTopicMark;
  // The blank after the brace is part of the fixed text callers expect.
  std::string out = consumers ? "{ \"Consumers\":[" : "{ \"Producers\":[";
  store::view(ctx.env, [&](store::Txn& txn) {
    reserve_for_listing(txn, out);
    ListingWriter o(out);
    txn.for_each_bucket([&](const std::string& name) { return contains(name, mark); },
                        [&](const std::string&, const store::Fields& f) {
                          // Records that are inactive or have no flag are left out of the listing.
                          if (f.get("Isactive") != std::optional<std::string_view>("1")) return;
                          o.begin_object();
                          // Consumer and producer entries differ only in the last read or write
                          // time, the Consumerid, and which byte counter is shown. Topic is taken
                          // from the Algotopic field.
                          if (consumers) {
                            o.quoted("LastReadofTopic", f.text("LastReadofTopic"));
                          } else {
                            o.quoted("LastWriteToTopic", f.text("LastWriteToTopic"));
                          }
                          o.quoted("Brokerhost", f.text("Brokerhost"));
                          o.bare("Brokerport", f.text("Brokerport"));
                          o.quoted("Companyname", f.text("Companyname"));
                          o.quoted("Contactname", f.text("Contactname"));
                          o.quoted("Contactemail", f.text("Contactemail"));
                          o.quoted("Location", f.text("Location"));
                          o.quoted("Description", f.text("Description"));
                          if (consumers) o.quoted("Consumerid", f.text("Consumerid"));
                          o.quoted("Topic", f.text("Algotopic"));
                          o.quoted("CreatedOn", f.text("CreatedOn"));
                          if (consumers) {
                            o.quoted("Bytesread(Kb)", f.text("Bytesread(Kb)"));
                          } else {
                            o.quoted("Byteswritten(Kb)", f.text("Byteswritten(Kb)"));
                          }
                          o.quoted("Producerid", f.text("Producerid"));
                          o.end_object();
                        });
  });
  // The array and object are closed once the read transaction has ended.
  out += "]}";
  return {"", out};
}

// Each group record that has the required fields becomes an object carrying its consumers.
// Consumers are found by matching the group's Groupid field with each consumer's Groupid.
DbResult list_group_details(Context& ctx) {
  std::string out = "\"GroupDetails\":[";
  store::view(ctx.env, [&](store::Txn& txn) {
    struct Member {
      std::string bucket;
      store::Fields fields;
    };
    std::vector<std::pair<std::string, store::Fields>> groups;
    // Consumers by their Groupid, in walk order (one walk instead of one member
    // walk per group; the same snapshot, so the same members).
    std::unordered_map<std::string_view, std::vector<Member>> members;
    txn.for_each_bucket(
        [](const std::string& name) { return contains(name, kGroupMark) || contains(name, kConsumerMark); },
        [&](const std::string& name, const store::Fields& f) {
          // A bucket whose name holds both marks lands in both collections.
          if (contains(name, kGroupMark)) groups.emplace_back(name, f);
          if (contains(name, kConsumerMark)) members[f.text("Groupid")].push_back(Member{name, f});
        });

    reserve_for_listing(txn, out);
    ListingWriter o(out);
    std::string list;
    for (const auto& [name, g] : groups) {
      const auto company = strip_quotes(g.text("Companyname"));
      const auto contact = strip_quotes(g.text("Contactname"));
      const auto email = strip_quotes(g.text("Contactemail"));
      const auto location = strip_quotes(g.text("Location"));
      const auto description = strip_quotes(g.text("Description"));
      const auto topic = strip_quotes(g.text("Topic"));
      const auto host = strip_quotes(g.text("Brokerhost"));
      const auto port = strip_quotes(g.text("Brokerport"));
      const auto group_name = strip_quotes(g.text("Groupname"));
      // A group is left out when its description, topic, broker host, port or group name is empty
      // after quote stripping. Company, contact, email and location may be empty.
      if (description.empty() || topic.empty() || host.empty() || port.empty() || group_name.empty()) continue;
      // Consumers are matched on the Groupid field of the group record, not on its bucket name.
      const std::string_view group_id = g.text("Groupid");

      // list is reused for every group, so it is emptied before the next consumer array is
      // written.
      list.clear();
      ListingWriter l(list);
      l.begin_array();
      std::int64_t count = 0;
      if (auto it = members.find(group_id); it != members.end()) {
        for (const Member& m : it->second) {
          // Consumer entries strip quotes only from the contact name and email, and write
          // Brokerport as a string, unlike the group's bare port.
          l.begin_object()
              .key("ConsumerId").string(m.bucket)
              .key("GroupId").string(group_id)
              .key("Contactname").string(strip_quotes(m.fields.text("Contactname")))
              .key("Contactemail").string(strip_quotes(m.fields.text("Contactemail")))
              .key("Brokerhost").string(m.fields.text("Brokerhost"))
              .key("Brokerport").string(m.fields.text("Brokerport"))
              .end_object();
          ++count;
        }
      }
      l.end_array();

      o.begin_object();
      o.quoted("Topic", topic);
      o.quoted("Companyname", company);
      o.quoted("Contactname", contact);
      o.quoted("Contactemail", email);
      o.quoted("Location", location);
      o.quoted("Description", description);
      o.quoted("Brokerhost", host);
      o.bare("Brokerport", port);
      // Isactive is written unstripped and bare, so a non-numeric flag becomes a quoted string.
      o.bare("Isactive", g.text("Isactive"));
      o.quoted("Createdon", g.text("Created"));
      o.quoted("Groupid", group_id);
      o.quoted("Groupname", group_name);
      // The consumer array is spliced in raw as already-written JSON. For example, a group with
      // two consumers gets NumberofConsumers 2 and an array of two objects.
      o.key("GroupDetails").begin_object().key("NumberofConsumers").number(count).key("ConsumerDetails").raw(list)
          .end_object();
      o.end_object();
    }
  });
  return {"", out};
}

// Lists consumers and topic records in one walk, writing them into two separate buffers. After the
// walk they are joined as "ConsumerDetails":[...],"ProducerDetails":[...]. Consumers with an empty
// Isactive are listed as 1 and remembered for a later repair.
DbResult list_consumer_producer_details(Context& ctx) {
  std::string consumers_text = "\"ConsumerDetails\":[";
  std::string producers_text;
  std::vector<std::string> repair;
  store::view(ctx.env, [&](store::Txn& txn) {
    // repair is cleared so a rerun of the body does not queue names twice.
    repair.clear();
    reserve_for_listing(txn, consumers_text);
    ListingWriter c(consumers_text);
    ListingWriter p(producers_text);
    txn.for_each_bucket(
        [](const std::string& name) { return contains(name, kConsumerMark) || contains(name, kTopicMark); },
        [&](const std::string& name, const store::Fields& f) {
          if (contains(name, kConsumerMark)) {
            std::string_view active = f.text("Isactive");
            // An empty Isactive is listed as 1, and its bucket is queued for the repair after the
            // walk.
            if (active.empty()) {
              active = "1";
              repair.push_back(name);
            }
            ListingWriter& o = c;
            c.begin_object();
            o.quoted("AlgoTopic", f.text("Algotopic"));
            o.quoted("Companyname", strip_quotes(f.text("Companyname")));
            o.quoted("Contactname", strip_quotes(f.text("Contactname")));
            o.quoted("Contactemail", strip_quotes(f.text("Contactemail")));
            o.quoted("Location", strip_quotes(f.text("Location")));
            o.quoted("Description", strip_quotes(f.text("Description")));
            o.quoted("LastOffsetReadofTopic", f.text("LastOffsetReadofTopic"));
            o.quoted("LastReadofTopic", f.text("LastReadofTopic"));
            // value_or supplies 0 only when the field is absent; a stored empty value stays empty.
            o.quoted("ActiveReadDays", f.get("Activereaddays").value_or("0"));
            o.quoted("Brokerhost", f.text("Brokerhost"));
            o.bare("Brokerport", f.text("Brokerport"));
            o.bare("Isactive", active);
            o.quoted("Createdon", f.text("CreatedOn"));
            o.quoted("Zookeeper", f.text("Zookeeper"));
            o.quoted("Consumerid", f.text("Consumerid"));
            o.quoted("Producerid", f.text("Producerid"));
            o.quoted("Groupid", f.text("Groupid"));
            o.quoted("Updated", f.text("Updated"));
            // As above, an absent counter is listed as 0 while a stored empty one stays empty and
            // is written as a quoted string.
            o.bare("BytesRead(kb)", f.get("Bytesread(Kb)").value_or("0"));
            c.end_object();
            return;
          }
          // A topic record.
          const auto company = strip_quotes(f.text("Companyname"));
          const auto contact = strip_quotes(f.text("Contactname"));
          const auto email = strip_quotes(f.text("Contactemail"));
          const auto location = strip_quotes(f.text("Location"));
          const auto description = strip_quotes(f.text("Description"));
          // Topic records are listed only when all five contact fields are non-empty after quote
          // stripping.
          if (company.empty() || contact.empty() || email.empty() || location.empty() || description.empty()) return;
          const std::string_view tavro_port = f.text("TAVROPORT");
          const std::string_view algo_key = f.text("Tavroalgokey");
          ListingWriter& o = p;
          p.begin_object();
          o.quoted("AlgoTopic", f.text("Algotopic"));
          o.quoted("Companyname", company);
          o.quoted("Contactname", contact);
          o.quoted("Contactemail", email);
          o.quoted("Location", location);
          o.quoted("Description", description);
          o.quoted("Replicationfactor", f.text("Replicationfactor"));
          o.quoted("LastWriteToTopic", f.text("LastWriteToTopic"));
          o.quoted("ActiveWriteDays", f.get("Activewritedays").value_or("0"));
          // key_text writes the member name and colon exactly as given, keeping the blank before
          // the colon.
          p.key_text("\"Brokerhost\" :").string(f.text("Brokerhost"));  // callers expect the blank before the colon
          o.bare("Brokerport", f.text("Brokerport"));
          o.bare("Isactive", f.text("Isactive"));
          o.bare("Partitions", f.text("Partitions"));
          o.quoted("Createdon", f.text("CreatedOn"));
          o.quoted("Dependentvariable", f.text("Dependentvariable"));
          o.quoted("Independentvariables", f.text("Independentvariables"));
          o.quoted("Zookeeper", f.text("Zookeeper"));
          o.quoted("Producerid", f.text("Producerid"));
          o.quoted("TAVROALGOSERVER", f.text("TAVROALGOSERVER"));
          // An empty port is listed as -1 and an empty key as n/a.
          o.bare("TAVROPORT", tavro_port.empty() ? std::string_view("-1") : tavro_port);
          o.quoted("TAVROMICROSERVICE", f.text("TAVROMICROSERVICE"));
          o.quoted("TAVROALGOKEY", algo_key.empty() ? std::string_view("n/a") : algo_key);
          // The token itself is never shown.
          o.quoted("TAVROTOKEN", f.text("Tavrotoken").empty() ? std::string_view("n/a") : kTokenMask);
          o.quoted("Updated", f.text("Updated"));
          o.bare("BytesWritten(Kb)", f.get("Byteswritten(Kb)").value_or("0"));
          o.quoted("JoinedTopics", f.text("Algotopicstojoin"));
          p.end_object();
        });
  });
  // The producer objects follow the consumer array, joined after the read transaction has ended.
  consumers_text += "],\"ProducerDetails\":[";
  consumers_text += producers_text;
  consumers_text += ']';

  // The repair is written only now that the walk's read transaction has ended.
  // A consumer switched meanwhile keeps the flag it was given.
  if (!repair.empty()) {
    try {
      store::update(ctx.env, [&](store::Txn& txn) {
        bool changed = false;
        for (const std::string& name : repair) {
          // Each queued consumer is checked again inside the write transaction. It is skipped when
          // its bucket is gone or its Isactive, with absent counting as empty, is no longer empty.
          if (!txn.bucket_exists(name)) continue;
          if (!txn.get(name, "Isactive").value_or(std::string_view{}).empty()) continue;
          txn.put(name, "Isactive", "1");
          changed = true;
        }
        // changed is true only when at least one flag was written.
        return changed;
      });
    } catch (const store::StoreError& e) {
      // The listing stands; the repair is tried again by the next listing.
      logging::error(std::string("Opendb nolvadb - ") + e.what());
    }
  }
  // Moving hands over the possibly large listing without a copy.
  return {"", std::move(consumers_text)};
}

}  // namespace nolvadb
