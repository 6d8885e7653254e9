// Forwarding definitions of every libav* function the toolbox calls. The program links none of
// FFmpeg's libraries: each function is found when its library loads (on first use). The compiler
// checks each signature against FFmpeg's header.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "libav/Libav.h"

using vorlane::libav::Library;

namespace {
// Names the library for each entry below. The choice has to follow the library that exports the
// function, which the av_ prefix does not tell: av_get_bytes_per_sample belongs to libavutil,
// av_get_bits_per_sample to libavcodec and av_codec_get_id to libavformat. Each entry gives the
// return type, the name, the parameter list and then the same parameter names once more as call
// arguments, and the two lists must keep the same order. In swr_alloc_set_opts2 the output and
// input layouts share a type, so the compiler could not tell them apart if they were swapped.
vorlane::loader::LazyLibrary& Lib(Library library) {
    // Get keeps its four objects as function-local statics, so every entry for one library shares
    // a single object, and with it one load state, with Load and IsLoaded. They are constructed
    // together on the first call to Get, whichever library is asked for, which makes this usable
    // even during static initialisation elsewhere. The reference stays valid until the statics are
    // destroyed at exit. The libavcodec, libavformat and libswresample objects are given
    // libavutil's address, so an entry for any of these three also depends on libavutil being
    // loadable.
    return vorlane::libav::Get(library);
}
}  // namespace

// libavutil
VL_FORWARD(Lib(Library::Avutil), AVBufferRef*, av_buffer_pool_get, (AVBufferPool * pool), (pool))
VL_FORWARD(Lib(Library::Avutil), AVBufferPool*, av_buffer_pool_init,
           (size_t size, AVBufferRef* (*alloc)(size_t size)), (size, alloc))
VL_FORWARD(Lib(Library::Avutil), void, av_buffer_pool_uninit, (AVBufferPool * *pool), (pool))
VL_FORWARD(Lib(Library::Avutil), int, av_channel_layout_check, (const AVChannelLayout* layout),
           (layout))
VL_FORWARD(Lib(Library::Avutil), int, av_channel_layout_compare,
           (const AVChannelLayout* a, const AVChannelLayout* b), (a, b))
VL_FORWARD(Lib(Library::Avutil), int, av_channel_layout_copy,
           (AVChannelLayout * dst, const AVChannelLayout* src), (dst, src))
VL_FORWARD(Lib(Library::Avutil), void, av_channel_layout_default,
           (AVChannelLayout * layout, int channels), (layout, channels))
VL_FORWARD(Lib(Library::Avutil), int, av_channel_layout_from_mask,
           (AVChannelLayout * layout, uint64_t mask), (layout, mask))
VL_FORWARD(Lib(Library::Avutil), void, av_channel_layout_uninit, (AVChannelLayout * layout),
           (layout))
VL_FORWARD(Lib(Library::Avutil), AVFrame*, av_frame_alloc, (void), ())
VL_FORWARD(Lib(Library::Avutil), void, av_frame_free, (AVFrame * *frame), (frame))
VL_FORWARD(Lib(Library::Avutil), void, av_frame_unref, (AVFrame * frame), (frame))
VL_FORWARD(Lib(Library::Avutil), void, av_free, (void* ptr), (ptr))
VL_FORWARD(Lib(Library::Avutil), void, av_freep, (void* ptr), (ptr))
VL_FORWARD(Lib(Library::Avutil), int, av_get_bytes_per_sample, (enum AVSampleFormat format),
           (format))
VL_FORWARD(Lib(Library::Avutil), enum AVSampleFormat, av_get_packed_sample_fmt,
           (enum AVSampleFormat format), (format))
VL_FORWARD(Lib(Library::Avutil), void, av_log_set_level, (int level), (level))
VL_FORWARD(Lib(Library::Avutil), void*, av_malloc, (size_t size), (size))
VL_FORWARD(Lib(Library::Avutil), void*, av_mallocz, (size_t size), (size))
VL_FORWARD(Lib(Library::Avutil), int64_t, av_rescale_q, (int64_t a, AVRational bq, AVRational cq),
           (a, bq, cq))
VL_FORWARD(Lib(Library::Avutil), int, av_sample_fmt_is_planar, (enum AVSampleFormat format),
           (format))
VL_FORWARD(Lib(Library::Avutil), char*, av_strdup, (const char* text), (text))
VL_FORWARD(Lib(Library::Avutil), int, av_strerror, (int errnum, char* buffer, size_t size),
           (errnum, buffer, size))

// libavcodec
VL_FORWARD(Lib(Library::Avcodec), int, av_get_bits_per_sample, (enum AVCodecID id), (id))
VL_FORWARD(Lib(Library::Avcodec), AVPacket*, av_packet_alloc, (void), ())
VL_FORWARD(Lib(Library::Avcodec), void, av_packet_free, (AVPacket * *packet), (packet))
VL_FORWARD(Lib(Library::Avcodec), uint8_t*, av_packet_get_side_data,
           (const AVPacket* packet, enum AVPacketSideDataType type, size_t* size),
           (packet, type, size))
VL_FORWARD(Lib(Library::Avcodec), void, av_packet_unref, (AVPacket * packet), (packet))
VL_FORWARD(Lib(Library::Avcodec), void, av_parser_close, (AVCodecParserContext * parser), (parser))
VL_FORWARD(Lib(Library::Avcodec), AVCodecParserContext*, av_parser_init, (int codec), (codec))
VL_FORWARD(Lib(Library::Avcodec), int, av_parser_parse2,
           (AVCodecParserContext * parser, AVCodecContext* context, uint8_t** out, int* outSize,
            const uint8_t* in, int inSize, int64_t pts, int64_t dts, int64_t pos),
           (parser, context, out, outSize, in, inSize, pts, dts, pos))
VL_FORWARD(Lib(Library::Avcodec), AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec),
           (codec))
VL_FORWARD(Lib(Library::Avcodec), const AVCodecDescriptor*, avcodec_descriptor_get_by_name,
           (const char* name), (name))
VL_FORWARD(Lib(Library::Avcodec), const AVCodecDescriptor*, avcodec_descriptor_next,
           (const AVCodecDescriptor* previous), (previous))
VL_FORWARD(Lib(Library::Avcodec), const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
VL_FORWARD(Lib(Library::Avcodec), void, avcodec_free_context, (AVCodecContext * *context),
           (context))
VL_FORWARD(Lib(Library::Avcodec), const char*, avcodec_get_name, (enum AVCodecID id), (id))
VL_FORWARD(Lib(Library::Avcodec), int, avcodec_open2,
           (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
           (context, codec, options))
VL_FORWARD(Lib(Library::Avcodec), int, avcodec_receive_frame,
           (AVCodecContext * context, AVFrame* frame), (context, frame))
VL_FORWARD(Lib(Library::Avcodec), int, avcodec_send_packet,
           (AVCodecContext * context, const AVPacket* packet), (context, packet))

// libavformat
VL_FORWARD(Lib(Library::Avformat), enum AVCodecID, av_codec_get_id,
           (const struct AVCodecTag* const* tags, unsigned int tag), (tags, tag))
VL_FORWARD(Lib(Library::Avformat), int, av_probe_input_buffer2,
           (AVIOContext * pb, const AVInputFormat** format, const char* url, void* logContext,
            unsigned int offset, unsigned int maxProbeSize),
           (pb, format, url, logContext, offset, maxProbeSize))
VL_FORWARD(Lib(Library::Avformat), int, av_read_frame,
           (AVFormatContext * context, AVPacket* packet), (context, packet))
VL_FORWARD(Lib(Library::Avformat), int, av_seek_frame,
           (AVFormatContext * context, int stream, int64_t timestamp, int flags),
           (context, stream, timestamp, flags))
VL_FORWARD(Lib(Library::Avformat), AVFormatContext*, avformat_alloc_context, (void), ())
VL_FORWARD(Lib(Library::Avformat), void, avformat_close_input, (AVFormatContext * *context),
           (context))
VL_FORWARD(Lib(Library::Avformat), int, avformat_find_stream_info,
           (AVFormatContext * context, AVDictionary** options), (context, options))
VL_FORWARD(Lib(Library::Avformat), const struct AVCodecTag*, avformat_get_mov_audio_tags, (void),
           ())
VL_FORWARD(Lib(Library::Avformat), const struct AVCodecTag*, avformat_get_riff_audio_tags, (void),
           ())
VL_FORWARD(Lib(Library::Avformat), int, avformat_open_input,
           (AVFormatContext * *context, const char* url, const AVInputFormat* format,
            AVDictionary** options),
           (context, url, format, options))
VL_FORWARD(Lib(Library::Avformat), AVIOContext*, avio_alloc_context,
           (unsigned char* buffer, int size, int writable, void* opaque,
            int (*read)(void* opaque, uint8_t* buf, int size),
            int (*write)(void* opaque, uint8_t* buf, int size),
            int64_t (*seek)(void* opaque, int64_t offset, int whence)),
           (buffer, size, writable, opaque, read, write, seek))
VL_FORWARD(Lib(Library::Avformat), void, avio_context_free, (AVIOContext * *context), (context))
VL_FORWARD(Lib(Library::Avformat), int64_t, avio_seek,
           (AVIOContext * context, int64_t offset, int whence), (context, offset, whence))

// libswresample
VL_FORWARD(Lib(Library::Swresample), int, swr_alloc_set_opts2,
           (struct SwrContext * *context, AVChannelLayout* outLayout, enum AVSampleFormat outFormat,
            int outRate, AVChannelLayout* inLayout, enum AVSampleFormat inFormat, int inRate,
            int logOffset, void* logContext),
           (context, outLayout, outFormat, outRate, inLayout, inFormat, inRate, logOffset,
            logContext))
VL_FORWARD(Lib(Library::Swresample), int, swr_convert,
           (struct SwrContext * context, uint8_t** out, int outCount, const uint8_t** in,
            int inCount),
           (context, out, outCount, in, inCount))
VL_FORWARD(Lib(Library::Swresample), void, swr_free, (struct SwrContext * *context), (context))
VL_FORWARD(Lib(Library::Swresample), int, swr_get_out_samples,
           (struct SwrContext * context, int in), (context, in))
VL_FORWARD(Lib(Library::Swresample), int, swr_init, (struct SwrContext * context), (context))
