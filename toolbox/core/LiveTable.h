// A table of the live objects that callers know by reference (channels, converters, movies,
// components, semaphores). Find checks a reference and takes a share of its object in one
// step, under the table's lock: an object that another thread removes meanwhile stays alive
// until the finder lets go of it, and a stale or made-up reference finds nothing, so the call
// can answer with its error code.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

namespace vorlane {

template <class Object>
class LiveTable {
  public:
    using Owner = std::shared_ptr<Object>;

    // Makes owner findable under ref (usually its own address).
    void Add(const void* ref, Owner owner) {
        std::lock_guard guard(lock_);
        live_.insert_or_assign(ref, std::move(owner));
    }

    // A share of the object known as ref, or nullptr when there is none.
    Owner Find(const void* ref) const {
        std::lock_guard guard(lock_);
        auto it = live_.find(ref);
        return it == live_.end() ? nullptr : it->second;
    }

    // Takes ref out of the table and hands back the table's share, so that the object is
    // destroyed outside the lock, by whoever lets go of it last. nullptr when ref is not live.
    Owner Remove(const void* ref) {
        std::lock_guard guard(lock_);
        auto it = live_.find(ref);
        if (it == live_.end())
            return nullptr;
        Owner owner = std::move(it->second);
        live_.erase(it);
        return owner;
    }

  private:
    mutable std::mutex lock_;
    std::unordered_map<const void*, Owner> live_;
};

}  // namespace vorlane
