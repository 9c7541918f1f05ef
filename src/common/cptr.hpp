#pragma once
// Owning pointers for C handles: CPtr<rd_kafka_t, rd_kafka_destroy> and the like.
#include <memory>

namespace common {

template <class T, auto F>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p != nullptr) F(p);
  }
};

template <class T, auto F>
using CPtr = std::unique_ptr<T, Deleter<T, F>>;

}  // namespace common
