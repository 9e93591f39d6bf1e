// The client-library stand-in: launch-time parameter overrides and their
// types, the generated interface types, the console log format, and spin
// ending on shutdown or an interrupt.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <thread>

#include "node_fixture.h"
#include "rclcpp/rclcpp.hpp"

namespace {

using namespace std::chrono_literals;

class StandIn : public ::testing::Test {
 protected:
  // Shutting down after each test lets the next test call init again from a clean state.
  void TearDown() override { rclcpp::shutdown(); }
};

TEST_F(StandIn, OverridesAreReadAsTypedValues) {
  // An override prefixed with a node name applies only to that node, so only_other keeps its
  // default. The quotes make '12' a string, and an empty value reads as an empty string.
  tts_test::initRclcpp({"count:=42", "neg:=-7", "ratio:=0.5", "flag:=true", "name:=hello world",
                        "quoted:='12'", "empty:=", "tts:only_tts:=1", "other:only_other:=1",
                        "huge:=99999999999999999999"});
  auto node = std::make_shared<rclcpp::Node>("tts");
  EXPECT_EQ(node->declare_parameter<int64_t>("count", 0), 42);
  EXPECT_EQ(node->declare_parameter<int64_t>("neg", 0), -7);
  EXPECT_DOUBLE_EQ(node->declare_parameter<double>("ratio", 0.0), 0.5);
  EXPECT_TRUE(node->declare_parameter<bool>("flag", false));
  EXPECT_EQ(node->declare_parameter<std::string>("name", ""), "hello world");
  EXPECT_EQ(node->declare_parameter<std::string>("quoted", ""), "12");
  EXPECT_EQ(node->declare_parameter<std::string>("empty", "x"), "");
  EXPECT_EQ(node->declare_parameter<int64_t>("only_tts", 0), 1);
  EXPECT_EQ(node->declare_parameter<int64_t>("only_other", 0), 0);
  EXPECT_EQ(node->declare_parameter<int64_t>("absent", 5), 5);
  // Beyond 64 bits an integer reads as a floating-point number.
  EXPECT_THROW(node->declare_parameter<int64_t>("huge", 0),
               rclcpp::exceptions::InvalidParameterTypeException);
  // Declaring the same name twice throws, even with the same type.
  EXPECT_THROW(node->declare_parameter<int64_t>("count", 0),
               rclcpp::exceptions::ParameterAlreadyDeclaredException);
  EXPECT_THROW(node->get_parameter("never declared"),
               rclcpp::exceptions::ParameterNotDeclaredException);
  EXPECT_THROW(node->get_parameter("name").as_int(), rclcpp::ParameterTypeException);
  // A declared parameter keeps its type: a string cannot replace the integer, while another
  // integer can.
  EXPECT_THROW(node->set_parameter(rclcpp::Parameter("count", "text")),
               rclcpp::exceptions::InvalidParameterTypeException);
  EXPECT_TRUE(node->set_parameter(rclcpp::Parameter("count", 43)).successful);
  EXPECT_EQ(node->get_parameter("count").as_int(), 43);
}

TEST_F(StandIn, WrongTypeMessageNamesBothTypes) {
  tts_test::initRclcpp({"speaker_rate:=fast"});
  auto node = std::make_shared<rclcpp::Node>("tts");
  try {
    node->declare_parameter<int64_t>("speaker_rate", 24000);
    FAIL();
  } catch (const rclcpp::exceptions::InvalidParameterTypeException& error) {
    // The message names the parameter, its declared type and the type that was given.
    EXPECT_STREQ(error.what(),
                 "parameter 'speaker_rate' has invalid type: Wrong parameter type, parameter "
                 "{speaker_rate} is of type {integer}, setting it to {string} is not allowed.");
  }
}

TEST_F(StandIn, MalformedRosArgumentsAreRefused) {
  // Each case is malformed: -p without a value, a value without :=, an unknown option, and an
  // empty name. Each one throws and leaves rclcpp not ok.
  const std::vector<std::vector<const char*>> cases = {{"prog", "--ros-args", "-p"},
                                                       {"prog", "--ros-args", "-p", "novalue"},
                                                       {"prog", "--ros-args", "--unknown"},
                                                       {"prog", "--ros-args", "-p", ":=1"}};
  for (const auto& argv : cases) {
    EXPECT_ANY_THROW(rclcpp::init(static_cast<int>(argv.size()), argv.data()));
    EXPECT_FALSE(rclcpp::ok());
  }
  // Arguments outside --ros-args ... -- belong to the program.
  const std::vector<const char*> mixed = {"prog", "--own", "--ros-args", "-p", "a:=1", "--", "-p"};
  // --own comes before --ros-args and the final -p comes after --, so neither is parsed as an
  // override.
  EXPECT_NO_THROW(rclcpp::init(static_cast<int>(mixed.size()), mixed.data()));
  EXPECT_TRUE(rclcpp::ok());
}

TEST_F(StandIn, GeneratedTypesHaveTheirFieldsAndInitialValues) {
  tts::Speak::Request request;
  tts::Speak::Response response;
  tts::SpeakStatus status;
  EXPECT_EQ(request.text, "");
  EXPECT_FALSE(response.error);
  EXPECT_EQ(response.id, 0);
  EXPECT_FALSE(status.speaking);
  EXPECT_EQ(status.id, 0);
  static_assert(std::is_same_v<decltype(response.id), int32_t>);
  static_assert(std::is_same_v<decltype(status.id), int32_t>);
  response.error = true;
  response.id = 7;
  EXPECT_EQ(to_yaml(response, true), "{error: true, id: 7}");
  request.text = "say \"hi\"\n";
  // Flow style prints one line. Strings are quoted, inner quotes are escaped with a backslash, and
  // the newline is written as \x0a.
  EXPECT_EQ(to_yaml(request, true), "{text: \"say \\\"hi\\\"\\x0a\"}");
}

TEST_F(StandIn, LogLinesUseTheRosConsoleFormat) {
  testing::internal::CaptureStderr();
  RCLCPP_INFO(rclcpp::get_logger("tts"), "receive request %s", "你好");
  RCLCPP_ERROR(rclcpp::get_logger("tts"), "Error: text is empty");
  RCLCPP_DEBUG(rclcpp::get_logger("tts"), "not shown");
  const std::string errors = testing::internal::GetCapturedStderr();
  // Each line has the form [LEVEL] [seconds.nanoseconds] [logger]: text. UTF-8 passes through
  // unchanged, and the debug line is absent because debug is below the level shown.
  EXPECT_TRUE(
      std::regex_match(errors, std::regex("\\[INFO\\] \\[[0-9]+\\.[0-9]{9}\\] \\[tts\\]: receive "
                                          "request 你好\n\\[ERROR\\] \\[[0-9]+\\.[0-9]{9}\\] "
                                          "\\[tts\\]: Error: text is empty\n")))
      << errors;
}

TEST_F(StandIn, SpinEndsOnShutdownAndOnInterrupt) {
  for (bool by_signal : {false, true}) {
    tts_test::initRclcpp({});
    auto node = std::make_shared<rclcpp::Node>("tts");
    // The stopper waits 50 ms so that spin is normally already running. SIGINT is sent to this
    // process to check that the interrupt ends spin just as shutdown does.
    std::thread stopper([by_signal] {
      std::this_thread::sleep_for(50ms);
      if (by_signal) {
        kill(getpid(), SIGINT);
      } else {
        rclcpp::shutdown();
      }
    });
    rclcpp::spin(node);
    stopper.join();
    // Either way, spin returns and the context is no longer ok.
    EXPECT_FALSE(rclcpp::ok());
  }
}

}  // namespace
