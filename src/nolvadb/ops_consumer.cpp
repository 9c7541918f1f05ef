// Consumer records and subscriptions (operations 5, 6, 16).
#include <optional>
#include <string>

#include "algoutils/env_file.hpp"
#include "common/json_text.hpp"
#include "gentoken/gentoken.hpp"
#include "nolvadb/ops.hpp"

namespace nolvadb {
namespace {

// Builds a subscription's answer as an object with Consumerid and Topic, both written as escaped
// JSON strings.
std::string subscription_answer(std::string_view consumer, std::string_view topic) {
  common::JsonWriter w;
  w.begin_object().key("Consumerid").string(consumer).key("Topic").string(topic).end_object();
  return w.take();
}

}  // namespace

DbResult subscribe_consumer(Context& ctx) {
  const Payload& p = ctx.payload;
  const std::string zookeeper = algoutils::EnvFileVariable("KAFKA_ZOOKEEPER_CONNECT");
  // The new bucket name is drawn before the transaction, so a rerun body creates the same name:
  // ConsumerId- followed by 30 generated characters.
  const std::string consumer = std::string(kConsumerMark) + gentoken::GenerateRandomStringConsumer(30);
  const std::string topic = p.text("Algotopic");
  const std::string email = p.text("Contactemail");
  const std::string group_id = p.text("Groupid");

  Console out;
  FlushOnExit flush{out};
  DbResult result;
  // One write transaction: the search for an existing subscription, the topic
  // lookup and the record's writes, so two simultaneous subscriptions with the
  // same e-mail and topic give one record.
  store::update(ctx.env, [&](store::Txn& txn) {
    // Resetting the lines and the result at the top makes a rerun body start clean instead of
    // adding to an earlier attempt.
    out.clear();
    result = {};
    std::optional<std::string> found;
    // A match needs an equal Contactemail and Algotopic, a Consumerid field and an Isactive of
    // "1". When several match, the last one walked wins.
    txn.for_each_bucket([](const std::string& name) { return contains(name, kConsumerMark); },
                        [&](const std::string&, const store::Fields& f) {
                          if (f.text("Contactemail") != email || f.text("Algotopic") != topic) return;
                          auto id = f.get("Consumerid");
                          if (id && f.text("Isactive") == "1") found = std::string(*id);
                        });
    if (found) {
      result.bytes = subscription_answer(*found, topic);
      // An existing active subscription is answered without writing anything.
      return false;
    }

    std::string producer;
    std::string group;
    // With a Groupid in the payload, the producer comes from the payload and the topic record is
    // not checked. Without one, TopicId-<topic> must exist and supplies the producer, and the
    // group is stored as "n/a".
    if (!group_id.empty()) {
      producer = p.text("Producerid");
      group = group_id;
    } else {
      const std::string topic_bucket = std::string(kTopicMark) + topic;
      out.bare(topic_bucket);
      if (!txn.bucket_exists(topic_bucket)) {
        out.warn("Opendb nolvadb no bucket");
        out.error("Opendb nolvadb topic does not exist - ERROR");
        result.bytes = "ERROR: Topic does not exist";
        return false;
      }
      producer = txn.text(topic_bucket, "Producerid");
      group = "n/a";
    }

    try {
      // A StoreError from creating the bucket ends the body with result left empty, so the caller
      // receives empty bytes.
      txn.create_bucket(consumer);
    } catch (const store::StoreError& e) {
      out.bare(std::string("ERROR ") + e.what());
      out.error(std::string("Opendb nolvadb - ") + e.what());
      return false;
    }
    auto put = [&](std::string_view key, std::string_view value) { txn.put(consumer, key, value); };
    put("Companyname", p.text("Companyname"));
    put("Brokerhost", p.text("Brokerhost"));
    put("Brokerport", decimal(p.whole("Brokerport")));
    put("CreatedOn", p.text("Created"));
    put("Consumerid", consumer);
    put("Producerid", producer);
    put("Groupid", group);
    put("Contactname", p.text("Contactname"));
    put("Contactemail", email);
    put("Location", p.text("Location"));
    put("Description", p.text("Description"));
    put("LastReadofTopic", "");
    put("LastOffsetReadofTopic", "");
    put("Algotopic", topic);
    put("Zookeeper", zookeeper);
    // Isactive "1" makes this record visible to the duplicate check above and to the active counts
    // and listings.
    put("Isactive", "1");
    put("Activereaddays", "0");
    result.bytes = subscription_answer(consumer, topic);
    return true;
  });
  return result;
}

// A nonzero Reinstate sets Isactive to "1" and zero sets "0". A missing consumer bucket is
// answered with the topic error text.
DbResult set_consumer_active(Context& ctx) {
  const Payload& p = ctx.payload;
  const std::string consumer = p.text("Consumerid");
  const bool reinstate = p.whole("Reinstate") != 0;
  Console out;
  FlushOnExit flush{out};
  DbResult result;
  store::update(ctx.env, [&](store::Txn& txn) {
    out.clear();
    if (!txn.bucket_exists(consumer)) {
      out.error("Opendb nolvadb consumerid does not exist - " + consumer);
      out.error("Opendb nolvadb topic does not exist");
      result = {"", "ERROR: Topic does not exist"};
      return false;
    }
    txn.put(consumer, "Isactive", reinstate ? "1" : "0");
    result = {"", "SUCCESS"};
    return true;
  });
  return result;
}

// The consumer is the bucket named by bkname, not a payload field. Groupid is overwritten only
// when the payload's value is non-empty.
DbResult modify_consumer(Context& ctx) {
  const Payload& p = ctx.payload;
  const std::string bucket(ctx.bkname);
  Console out;
  FlushOnExit flush{out};
  DbResult result;
  store::update(ctx.env, [&](store::Txn& txn) {
    out.clear();
    if (!txn.bucket_exists(bucket)) {
      out.warn("Opendb nolvadb consumerid does not exist");
      result = {"", "ERROR: Consumer does not exist"};
      return false;
    }
    put_changed_details(txn, bucket, p);
    if (std::string group = p.text("Groupid"); !group.empty()) txn.put(bucket, "Groupid", group);
    result = {"", "SUCCESS"};
    return true;
  });
  return result;
}

}  // namespace nolvadb
