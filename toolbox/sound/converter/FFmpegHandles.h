// Owning handles for the libav* objects the converter keeps.
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace vorlane::sound::converter {

// The libav free functions take the address of a pointer and set it to null; here that is the
// deleter's own parameter.
struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
// Also drops the frame's references to its sample buffers, which other references may keep alive.
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
// Buffers still in use outlive this handle; the pool's memory goes once the last one is returned.
struct BufferPoolFree {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolFree>;

}  // namespace vorlane::sound::converter
