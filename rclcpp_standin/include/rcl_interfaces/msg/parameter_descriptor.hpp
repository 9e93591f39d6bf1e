// Stand-in for the parameter descriptor message; the node only passes the
// default descriptor.
#ifndef RCL_INTERFACES__MSG__PARAMETER_DESCRIPTOR_HPP_
#define RCL_INTERFACES__MSG__PARAMETER_DESCRIPTOR_HPP_

#include <string>

namespace rcl_interfaces {
namespace msg {

struct ParameterDescriptor {
  std::string name;
  std::string description;
  bool read_only{false};
  bool dynamic_typing{false};
};

}  // namespace msg
}  // namespace rcl_interfaces

#endif  // RCL_INTERFACES__MSG__PARAMETER_DESCRIPTOR_HPP_
