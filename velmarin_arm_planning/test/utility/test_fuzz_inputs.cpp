// Bounded fuzzing, fixed seed, of the readers of client and configuration text: the task text,
// the pose file, the PCD header check and the layered YAML configuration read-in. Each starts
// from valid samples and runs a fixed number of mutants; every mutant must pass its step's
// property without a crash (the steps are in fuzz/fuzz_inputs.hpp, shared with the libFuzzer
// targets).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_inputs.hpp"

namespace
{
void runMutants(
  const std::vector<std::string> & samples, int mutants_per_sample,
  const std::function<std::string(const std::string &)> & step)
{
  std::mt19937_64 rng(20261214);
  for (const std::string & sample : samples) {
    SCOPED_TRACE(sample.substr(0, 60));
    ASSERT_EQ("", step(sample));
    for (int i = 0; i < mutants_per_sample; ++i) {
      const std::string mutant = fuzz::mutate(sample, rng);
      const std::string broken = step(mutant);
      ASSERT_EQ("", broken) << "mutant " << i << ": " << testing::PrintToString(mutant);
    }
  }
}
}  // namespace

TEST(Fuzz, TaskText)
{
  fuzz::QuietLogs quiet;
  runMutants({
      "trajectory_file: /tmp/poses.csv\nforce_flag: true\nforce_size: 3.5\nforce_frame: 1\n"
      "force_direction: 2\nerror_length: 0.05\n",
      "{trajectory_file: a.csv, force_size: 1e38, error_length: -2}",
      "force_flag: [1, 2]\nforce_size: !!str 4\n"}, 8000,
    [](const std::string & text) {return fuzz::taskTextStep(text);});
}

TEST(Fuzz, PoseFile)
{
  runMutants({
      "0.1,0.2,0.3,1,0,0,0\n0.2,0.2,0.3,0.7071068,0,0.7071068,0\n",
      " 1e-3 , -2 ,3,0,0,0,1\r\n0x1p-3,4,5,0.5,0.5,0.5,0.5,extra\n",
      "x,y,z,qw,qx,qy,qz\n1,2,3,2,0,0,0"}, 20000,
    [](const std::string & text) {return fuzz::poseFileStep(text);});
}

TEST(Fuzz, PcdHeader)
{
  const std::string header = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n"
    "FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\nCOUNT 1 1 1 1\nWIDTH 2\nHEIGHT 1\n"
    "VIEWPOINT 0 0 0 1 0 0 0\nPOINTS 2\n";
  runMutants({
      header + "DATA ascii\n0 0 0 0\n1 1 1 0\n",
      header + "DATA binary\n" + std::string(32, '\1'),
      header + "DATA binary_compressed\n" + std::string("\x04\0\0\0\x20\0\0\0", 8) +
      std::string(4, '\0')}, 40000,
    [](const std::string & bytes) {return fuzz::pcdHeaderStep(bytes);});
}

TEST(Fuzz, LayeredConfiguration)
{
  fuzz::QuietLogs quiet;
  const std::string path = fuzz::scratchFile("fuzz_layered_config.yaml");
  runMutants({
      "robot_avoid_obstacle:\n  real_robot_flag: true\n  cameras_num: 2\n  filter_size: 5\n"
      "take_photo:\n  r_min: 0.4\n  take_photo_color_topic: /c\n"
      "input_files:\n  max_pcd_file_mb: 12\n",
      "waypoints:\n  ground_grab_waypoints: [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]\n"
      "arm_toilet_lid_action:\n  suck_pose_translation: [0, 0, 0.02]\n"}, 1000,
    [&path](const std::string & text) {return fuzz::layeredConfigStep(text, path);});
  std::remove(path.c_str());
}
