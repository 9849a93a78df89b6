#ifndef VELMARIN_ARM_PLANNING__CAMERA_INPUT_CHOICE_HPP_
#define VELMARIN_ARM_PLANNING__CAMERA_INPUT_CHOICE_HPP_

/// Which camera inputs the real robot subscribes to.
enum class CameraInputChoice
{
  ASYNC_DEPTH,         ///< camera 1 and arm-camera depth images, each to its own callback
  ONE_CLOUD,           ///< camera 1 point cloud
  ONE_DEPTH,           ///< camera 1 depth image
  TWO_CLOUDS,          ///< cameras 1 and 2, synchronised point clouds
  TWO_DEPTHS,          ///< cameras 1 and 2, synchronised depth images
  THREE_CLOUDS,        ///< cameras 1, 2 and 3, synchronised point clouds
  THREE_DEPTHS,        ///< cameras 1, 2 and 3, synchronised depth images
  CAMERA_COUNT_ERROR,  ///< camera count outside 1 to 3: no camera input
  SOURCE_ERROR,        ///< obstacle cloud switched off or unknown source: no camera input
};

/// The asynchronous mode wins over everything else; then the camera count decides, and within a
/// count the source (1 point clouds, 2 depth images) unless the obstacle cloud is switched off.
inline CameraInputChoice chooseCameraInputs(
  bool async_update, int cameras_num, bool close_obstacle_pointcloud, int input_source)
{
  if (async_update) {
    return CameraInputChoice::ASYNC_DEPTH;
  }
  if (cameras_num < 1 || cameras_num > 3) {
    return CameraInputChoice::CAMERA_COUNT_ERROR;
  }
  if (close_obstacle_pointcloud || (input_source != 1 && input_source != 2)) {
    return CameraInputChoice::SOURCE_ERROR;
  }
  const bool clouds = input_source == 1;
  switch (cameras_num) {
    case 1:
      return clouds ? CameraInputChoice::ONE_CLOUD : CameraInputChoice::ONE_DEPTH;
    case 2:
      return clouds ? CameraInputChoice::TWO_CLOUDS : CameraInputChoice::TWO_DEPTHS;
    default:
      return clouds ? CameraInputChoice::THREE_CLOUDS : CameraInputChoice::THREE_DEPTHS;
  }
}

#endif  // VELMARIN_ARM_PLANNING__CAMERA_INPUT_CHOICE_HPP_
