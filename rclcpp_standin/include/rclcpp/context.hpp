// The process's one context: what runs when the library is shut down.
#ifndef RCLCPP__CONTEXT_HPP_
#define RCLCPP__CONTEXT_HPP_

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rclcpp {

struct ShutdownCallbackHandle {
  using ShutdownCallbackType = std::function<void()>;
  std::weak_ptr<ShutdownCallbackType> callback;
};
using OnShutdownCallbackHandle = ShutdownCallbackHandle;

class Context {
 public:
  using SharedPtr = std::shared_ptr<Context>;
  using OnShutdownCallback = OnShutdownCallbackHandle::ShutdownCallbackType;

  // The callback runs on the thread that shuts the library down (for a
  // signal, the signal handling thread).
  OnShutdownCallbackHandle add_on_shutdown_callback(OnShutdownCallback callback);
  // Once this returns, the callback is not running and will not run.
  bool remove_on_shutdown_callback(const OnShutdownCallbackHandle& callback_handle);
  void run_on_shutdown_callbacks();

 private:
  std::recursive_mutex mutex_;
  std::vector<std::shared_ptr<OnShutdownCallback>> callbacks_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CONTEXT_HPP_
