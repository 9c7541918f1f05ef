// Topic and producer records (operations 51, 511, 242, 15, 18).
#include <string>

#include "algoutils/env_file.hpp"
#include "gentoken/gentoken.hpp"
#include "nolvadb/ops.hpp"
#include "nolvadb/secretbox.hpp"

namespace nolvadb {

// Registers a topic under the bucket kTopicMark plus the name. A bucket that already holds a
// non-empty Producerid is left as it is, and its id is answered in both result fields. Otherwise
// the bucket is created and filled in one write transaction, and only bytes receives the new id.
// Any failure leaves the result empty.
DbResult create_topic(Context& ctx) {
  const Payload& p = ctx.payload;
  const std::string zookeeper = algoutils::EnvFileVariable("KAFKA_ZOOKEEPER_CONNECT");
  const std::string bucket = std::string(kTopicMark) + std::string(ctx.bkname);
  // The id is drawn before the transaction. When the topic already exists, the id is discarded
  // unused.
  const std::string producer = "ProducerId-" + gentoken::GenerateRandomStringConsumer(30);

  // The algorithm server's token is kept sealed like the secret settings.
  const std::string token = p.text("Tavrotoken");
  std::string sealed_token;
  std::string key_error;
  if (!token.empty()) {
    if (auto key = secretbox::load_or_create_key(secretbox::key_file_path(ctx.dbname), key_error)) {
      sealed_token = secretbox::seal(*key, token);
    }
  }
  // False only when a token was given and sealing produced nothing, that is, when no key could be
  // loaded or created. An empty token needs no key and is stored empty.
  const bool token_ready = token.empty() || !sealed_token.empty();

  const std::string tavro_server = p.text("Tavroalgoserver");
  Console out;
  FlushOnExit flush{out};
  DbResult result;
  store::update(ctx.env, [&](store::Txn& txn) {
    out.clear();
    result = {};
    // A bucket that exists but has an empty Producerid counts as unregistered and is filled again.
    // create_bucket accepts the marker that is already there.
    if (txn.bucket_exists(bucket)) {
      const std::string existing = txn.text(bucket, "Producerid");
      out.info("Opendb Producerid - " + existing + " for topic - " + bucket);
      if (!existing.empty()) {
        out.warn("Opendb Topic already exists: " + existing);
        result = {existing, existing};
        return false;
      }
    }
    if (!token_ready) {
      // Never store the token in clear: the topic is not registered.
      out.error("Opendb nolvadb - " + key_error);
      return false;
    }
    try {
      txn.create_bucket(bucket);
    } catch (const store::StoreError& e) {
      out.error(std::string("Opendb nolvadb - ") + e.what());
      return false;
    }
    auto put = [&](std::string_view key, std::string_view value) { txn.put(bucket, key, value); };
    put("Companyname", p.text("Companyname"));
    put("Brokerhost", p.text("Brokerhost"));
    // A port that is missing, null, fractional or not a number is stored as "0".
    put("Brokerport", decimal(p.whole("Brokerport")));
    put("CreatedOn", p.text("Created"));
    put("Producerid", producer);
    put("Tavroalgokey", p.text("Tavroalgokey"));
    put("Tavrotoken", sealed_token);
    put("Contactname", p.text("Contactname"));
    put("Contactemail", p.text("Contactemail"));
    put("Location", p.text("Location"));
    put("Description", p.text("Description"));
    put("LastWriteToTopic", "");
    put("Algotopic", p.text("Algotopic"));
    // Without an algorithm server the three TAVRO fields get fixed placeholders, and the payload's
    // Tavroport is ignored.
    if (!tavro_server.empty()) {
      put("TAVROALGOSERVER", tavro_server);
      put("TAVROPORT", decimal(p.whole("Tavroport")));
      put("TAVROMICROSERVICE", p.text("Tavromicroservice"));
    } else {
      put("TAVROALGOSERVER", "not accessed");
      put("TAVROPORT", "");
      put("TAVROMICROSERVICE", "not accessed");
    }
    put("Zookeeper", zookeeper);
    put("Replicationfactor", decimal(p.whole("Replicationfactor")));
    put("Partitions", decimal(p.whole("Partitions")));
    put("Isactive", "1");
    put("Dependentvariable", p.text("Dependentvariable"));
    put("Activewritedays", "0");
    put("Independentvariables", p.text("Independentvariables"));
    result.bytes = producer;
    return true;
  });
  return result;
}

// Answers the producer id in the first field. When the topic bucket is missing, the first field
// holds a hint message instead. The second field stays empty either way.
DbResult get_topic_producer(Context& ctx) {
  const std::string bucket = std::string(kTopicMark) + std::string(ctx.bkname);
  Console out;
  FlushOnExit flush{out};
  return store::view(ctx.env, [&](store::Txn& txn) {
    out.clear();
    if (!txn.bucket_exists(bucket)) return DbResult{"Producerid not found. You can create a topic.", ""};
    std::string producer = txn.text(bucket, "Producerid");
    out.info("Opendb Producerid - " + producer + " for topic - " + bucket);
    return DbResult{producer, ""};
  });
}

DbResult get_topic_producer_id(Context& ctx) {
  const std::string bucket = std::string(kTopicMark) + std::string(ctx.bkname);
  return store::view(ctx.env, [&](store::Txn& txn) { return DbResult{"", txn.text(bucket, "Producerid")}; });
}

// Only non-empty string fields overwrite, so an empty or non-string value keeps the stored one.
// Brokerport is written for any integer, including 0, but a null, absent or non-integer port is
// left alone. Updated is always written, from the payload's Created field.
void put_changed_details(store::Txn& txn, const std::string& bucket, const Payload& p) {
  for (const char* key : {"Companyname", "Location", "Contactname", "Contactemail", "Description", "Brokerhost"}) {
    if (std::string value = p.text(key); !value.empty()) txn.put(bucket, key, value);
  }
  if (auto port = p.whole_or_null("Brokerport")) txn.put(bucket, "Brokerport", decimal(*port));
  txn.put(bucket, "Updated", p.text("Created"));
}

DbResult modify_topic(Context& ctx) {
  const Payload& p = ctx.payload;
  // Unlike create_topic, this uses the bucket name as given, without kTopicMark.
  const std::string bucket(ctx.bkname);
  Console out;
  FlushOnExit flush{out};
  DbResult result;
  store::update(ctx.env, [&](store::Txn& txn) {
    out.clear();
    if (!txn.bucket_exists(bucket)) {
      out.warn("Opendb nolvadb  no bucket");
      out.warn("Opendb nolvadb topic does not exist");
      result = {"", "ERROR: Topic does not exist"};
      return false;
    }
    put_changed_details(txn, bucket, p);
    // Partitions change only for a value above 1 in the Partition field. A value of 0 or 1, a
    // missing field or a non-integer keeps the stored count.
    if (const auto partitions = p.whole("Partition"); partitions > 1) {
      txn.put(bucket, "Partitions", decimal(partitions));
    }
    result = {"", "SUCCESS"};
    return true;
  });
  return result;
}

// An empty result means the topic exists. A missing bucket gives a JSON error object in the second
// field.
DbResult check_topic_exists(Context& ctx) {
  const std::string bucket(ctx.bkname);
  Console out;
  FlushOnExit flush{out};
  return store::view(ctx.env, [&](store::Txn& txn) {
    out.clear();
    if (txn.bucket_exists(bucket)) return DbResult{};
    out.warn("Opendb nolvadb topic does not exist");
    return DbResult{"", R"({"ERROR":"Topic does not exist.  Create a topic first."})"};
  });
}

}  // namespace nolvadb
