// Quality-of-service settings. The stand-in delivers everything in process,
// so the settings are kept only to be reported.
#ifndef RCLCPP__QOS_HPP_
#define RCLCPP__QOS_HPP_

#include <cstddef>

#include "rmw/qos_profiles.h"

namespace rclcpp {

struct KeepLast {
  explicit KeepLast(size_t depth) : depth(depth) {}
  size_t depth;
};

// Each setter changes one field of the wrapped rmw profile and returns *this, so calls chain, e.g.
// QoS(10).reliable().transient_local().
class QoS {
 public:
  // Delegates, so QoS(5) equals QoS(KeepLast(5)) over the default profile: keep last 5, reliable,
  // volatile.
  explicit QoS(size_t history_depth) : QoS(KeepLast(history_depth)) {}
  // History and depth of the passed profile are always overwritten with KEEP_LAST and the given
  // depth; only reliability and durability come from it.
  explicit QoS(const KeepLast& history, const rmw_qos_profile_t& profile = rmw_qos_profile_default)
      : profile_(profile) {
    profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
    profile_.depth = history.depth;
  }

  QoS& reliable() {
    profile_.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
    return *this;
  }
  QoS& best_effort() {
    profile_.reliability = RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
    return *this;
  }
  QoS& durability_volatile() {
    profile_.durability = RMW_QOS_POLICY_DURABILITY_VOLATILE;
    return *this;
  }
  QoS& transient_local() {
    profile_.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
    return *this;
  }
  QoS& keep_last(size_t depth) {
    profile_.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
    profile_.depth = depth;
    return *this;
  }

  const rmw_qos_profile_t& get_rmw_qos_profile() const { return profile_; }

 private:
  rmw_qos_profile_t profile_;
};

}  // namespace rclcpp

#endif  // RCLCPP__QOS_HPP_
