/*
 * Builds a frame-server script line that names the video by its bare file name, and the script's
 * path beside the video.
 */
#include "common/videoscript.h"

#include "common/texttime.h"

std::string dvdsourceline(const std::string& video) {
  const size_t slash = video.find_last_of('/');
  const std::string name = slash == std::string::npos ? video : video.substr(slash + 1);
  return "FFVideoSource(\"" + name + "\", width=720, height=576, fpsnum=25, fpsden=1)";
}

std::string scriptbeside(const std::string& video) { return withoutextension(video) + ".avs"; }
