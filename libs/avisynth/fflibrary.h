// FFMS2 inside our frame server: the library and the calls FFVideoSource makes, bound when the
// first FFVideoSource loads it, and the decoder's messages.
//
// FFMS2 (and the decoding libraries under it, well over a hundred) is loaded on the first
// FFVideoSource call, not with the frame server: loading and binding it takes about 50 ms,
// which every run of a script without FFVideoSource would otherwise pay. libswscale and
// libavutil come in under it; their calls are found through it.
//
// The decoder's own messages never reach the terminal: libavcodec's log goes to a handler of
// ours, which counts the messages of error level (a damaged picture that the decoder conceals)
// and the decoder's notes that it concealed damage.
#pragma once

#include <ffms.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

// The FFMS2 calls FFVideoSource makes; every one must be there.
#define FFMSCALLS(X)                                                                                         \
  X(FFMS_CancelIndexing) X(FFMS_CreateIndexer) X(FFMS_CreateVideoSource) X(FFMS_DestroyIndex)              \
  X(FFMS_DestroyVideoSource) X(FFMS_DoIndexing2) X(FFMS_FreeIndexBuffer) X(FFMS_GetCodecNameI)             \
  X(FFMS_GetFirstTrackOfType) X(FFMS_GetFormatNameI) X(FFMS_GetNumTracksI) X(FFMS_GetTrackTypeI) X(FFMS_GetFrame) X(FFMS_GetFrameByTime) X(FFMS_GetPixFmt)                          \
  X(FFMS_GetFrameInfo) X(FFMS_GetNumFrames) X(FFMS_GetTimeBase) X(FFMS_GetTrackFromVideo)                  \
  X(FFMS_GetVideoProperties) X(FFMS_IndexBelongsToFile) X(FFMS_Init) X(FFMS_ReadIndexFromBuffer)             \
  X(FFMS_ResetOutputFormatV) X(FFMS_SetLogLevel) X(FFMS_SetOutputFormatV2) X(FFMS_SetProgressCallback)     \
  X(FFMS_WriteIndexToBuffer)
// The scaler calls (libswscale, libavutil) for scaling FFMS2's pictures on threads of our own;
// without them FFMS2 scales.
#define SCALERCALLS(X) \
  X(av_opt_set_int) X(av_pix_fmt_desc_get) X(sws_alloc_context) X(sws_freeContext) X(sws_init_context) X(sws_scale)

struct ffmslib {
#define FFMSPOINTER(name) decltype(&::name) name = nullptr;
  FFMSCALLS(FFMSPOINTER)
  SCALERCALLS(FFMSPOINTER)
#undef FFMSPOINTER
  bool scaler = false;  // every call of SCALERCALLS is bound
  std::string error;    // why FFMS2 could not be loaded ("" once loaded)
};
extern ffmslib ff;

// Loads FFMS2 once and initialises it; false (with ff.error) when it can't be loaded.
bool loadffms();

// Messages of error level (or worse) from libavcodec and libavformat since the library loaded,
// and notes of concealed damage, from any thread.
unsigned decodermessages();
// The log comes to us again (a D2V decoder library in the same program may have taken it).
void routelogging();

// FFMS2's error record with room for its text.
struct fferror {
  char text[1024];
  FFMS_ErrorInfo info;
  fferror() {
    text[0] = 0;
    info.ErrorType = FFMS_ERROR_SUCCESS;
    info.SubType = FFMS_ERROR_SUCCESS;
    info.BufferSize = sizeof text;
    info.Buffer = text;
  }
  std::string message() const { return text[0] ? text : "unknown error"; }
};
