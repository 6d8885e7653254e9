// The sample bytes of a stream whose packets are not the file's bytes as they lie (Ogg pages,
// Matroska's laced blocks): the payloads of the stream's packets, one after another, read
// again through libavformat when they are asked for, so that none is held in memory longer
// than a read.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "movies/Demuxer.h"
#include "movies/ForkReader.h"

namespace vorlane::movies {

class DemuxedBytes {
  public:
    // The packets of stream `stream` of what Demuxer::Open(fork, name) reads, `total` bytes of
    // payload in all; findInfo: the stream's parameters were completed by reading ahead.
    DemuxedBytes(std::shared_ptr<ForkReader> fork, std::string name, int stream, bool findInfo,
                 uint64_t total);
    ~DemuxedBytes();
    DemuxedBytes(const DemuxedBytes&) = delete;
    DemuxedBytes& operator=(const DemuxedBytes&) = delete;

    // Copies n bytes at offset where of the payloads to dst; false unless all are there.
    bool Copy(uint64_t where, uint64_t n, uint8_t* dst);

  private:
    bool CopyFromPackets(uint64_t where, uint64_t n, uint8_t* dst);
    bool Restart();
    bool NextPacket();

    std::mutex lock_;
    std::shared_ptr<ForkReader> fork_;
    std::string name_;
    int stream_;
    bool findInfo_;
    uint64_t total_;
    std::unique_ptr<Demuxer> demuxer_;
    std::vector<uint8_t> packet_;  // the payload last read
    uint64_t packetStart_ = 0;     // its offset among all the payloads
};

// Stream information within the bounds the movie toolbox reads it with: a mebibyte of the file
// and a second of sound at most.
void FindStreamInfo(struct AVFormatContext* fmt);

}  // namespace vorlane::movies
