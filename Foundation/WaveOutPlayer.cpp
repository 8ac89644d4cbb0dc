/*
 * Plays one sound file on a chosen audio device and lists the devices to choose from.
 * getNumDevices fills the table that getInterface, getDeviceKeys and Play look up, so it has to
 * run first. Play fills the buffers itself and starts the queue; from then on the queue hands
 * finished buffers back to HandleOutputBuffer, which refills them from the file. The two threads
 * meet in PlaybackRecord, whose lock and condition variable let Play sleep until the file is read
 * and the queue has stopped.
 */
#include "Foundation/WaveOutPlayer.h"

#include "Foundation/Converter.h"
#include "Foundation/TimeSeam.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace P = Korvane::Platform;
using P::kAudioOk;

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(250);
constexpr auto kTail = std::chrono::seconds(1);

} // namespace

// State of one Play call, shared with the queue's callbacks.
struct WaveOutPlayer::PlaybackRecord {
    P::AudioStreamFormat format{};
    std::unique_ptr<P::IAudioFile> file;
    uint32_t bufferByteSize = 0;
    int64_t currentPacket = 0;
    uint32_t numPacketsToRead = 0;
    std::vector<P::AudioPacketDescription> packetDescs;   // only for packets of varying size

    // Guards currentPacket and the two flags; HandleOutputBuffer holds it for a whole read and
    // enqueue, so packets reach the queue in file order.
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;        // packets are left to read
    bool queueRunning = false;   // the queue has not reported that it stopped
};

IWaveOutPlayer* IWaveOutPlayer::getInstance(const std::wstring& waveFile)
{
    return new WaveOutPlayer(waveFile);
}

void IWaveOutPlayer::freeInstance(IWaveOutPlayer* player)
{
    delete player;
}

WaveOutPlayer::WaveOutPlayer(const std::wstring& waveFile)
    : WaveOutPlayer(waveFile, P::audioSystem(), P::audioOutput())
{
}

WaveOutPlayer::WaveOutPlayer(const std::wstring& waveFile, std::shared_ptr<P::IAudioSystem> system,
                             std::shared_ptr<P::IAudioOutput> output)
    : waveFile_(waveFile), system_(std::move(system)), output_(std::move(output))
{
}

// "Desk:12" gives "Desk#vid_12_pid_0" and an empty UID gives "#vid_0_pid_0"; parts after the third
// are ignored.
std::wstring WaveOutPlayer::makeInterfaceText(const std::string& modelUID)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;) {
        auto colon = modelUID.find(':', from);
        parts.push_back(modelUID.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    parts.resize(std::max<size_t>(parts.size(), 3), "0");
    std::wstring out = Converter::ConvertUTF8ToWString(parts[0] + "#vid_" + parts[1] + "_pid_" + parts[2]);
    for (wchar_t& c : out)
        if (static_cast<uint32_t>(c) > 0x7F)
            c = L'?';
    return out;
}

int WaveOutPlayer::getNumDevices()
{
    devices_.clear();
    uint32_t bytes = 0;
    std::vector<P::AudioDeviceID> ids;
    if (system_->deviceListSize(bytes) != kAudioOk || bytes == 0 || system_->deviceList(ids) != kAudioOk)
        return 0;
    // The key is the position in the system's list, and a device whose model UID cannot be read is
    // skipped, so keys can have gaps: if the second of three fails, keys 0 and 2 remain and the
    // count is 2. Callers get the valid indexes from getDeviceKeys.
    for (size_t position = 0; position < ids.size(); ++position) {
        std::string uid;
        if (system_->deviceModelUID(ids[position], uid) != kAudioOk)
            continue;
        devices_[static_cast<int>(position)] = {ids[position], makeInterfaceText(uid)};
    }
    return static_cast<int>(devices_.size());
}

std::wstring WaveOutPlayer::getInterface(int index)
{
    auto it = devices_.find(index);
    return it == devices_.end() ? std::wstring() : it->second.interfaceText;
}

std::vector<int> WaveOutPlayer::getDeviceKeys()
{
    std::vector<int> keys;
    for (const auto& entry : devices_)
        keys.push_back(entry.first);
    return keys;
}

// Half a second at 44100 Hz, one frame and 4 bytes per packet, is 88200 bytes and holds 22050
// packets. At 8000 Hz and 2 bytes per packet, 8000 bytes are raised to 16384, which hold 8192
// packets. Without a fixed frame count per packet the size starts from the maximum.
void WaveOutPlayer::DeriveBufferSize(const P::AudioStreamFormat& format, uint32_t maxPacketSize, double seconds,
                                     uint32_t& bufferSize, uint32_t& packetsPerRead)
{
    // Kept in double until clamped, so a large product cannot overflow.
    double size = format.framesPerPacket != 0
                      ? format.sampleRate / format.framesPerPacket * seconds * maxPacketSize
                      : std::max<double>(kMaxBufferBytes, maxPacketSize);
    if (size > kMaxBufferBytes && size > maxPacketSize)
        size = kMaxBufferBytes;
    else if (size < kMinBufferBytes)
        size = kMinBufferBytes;
    bufferSize = static_cast<uint32_t>(size);
    packetsPerRead = maxPacketSize ? bufferSize / maxPacketSize : 0;
}

// Runs on Play's thread to fill the buffers before the start, and afterwards as the queue's
// callback. readPackets takes the wanted packet count and the buffer size and leaves what it
// really read in the same variables, so the last buffer may be partly filled.
void WaveOutPlayer::HandleOutputBuffer(PlaybackRecord& record, P::IAudioOutputQueue& queue,
                                       P::AudioQueueBuffer& buffer)
{
    std::lock_guard guard(record.lock);
    if (!record.running)
        return;
    P::AudioPacketDescription* descs = record.packetDescs.empty() ? nullptr : record.packetDescs.data();
    uint32_t bytes = static_cast<uint32_t>(buffer.data.size());
    uint32_t packets = record.numPacketsToRead;
    if (record.file->readPackets(record.currentPacket, packets, buffer.data.data(), bytes, descs) == kAudioOk &&
        packets > 0) {
        buffer.byteSize = bytes;
        if (queue.enqueueBuffer(buffer, descs ? packets : 0, descs) == kAudioOk) {
            record.currentPacket += packets;
            return;
        }
    }
    // At the end (or when the queue takes no more) the queued audio still
    // plays; the queue reports when it has stopped.
    queue.stop(false);
    record.running = false;
    record.changed.notify_all();
}

int WaveOutPlayer::Play(int index)
{
    auto entry = devices_.find(index);
    if (entry == devices_.end())
        return -1;

    // The queue is declared after the record so it goes first: its callbacks
    // use the record and the file.
    PlaybackRecord record;
    if (P::openAudioFile(Converter::PathToString(waveFile_), record.file) != kAudioOk ||
        record.file->dataFormat(record.format) != kAudioOk)
        return -1;

    std::unique_ptr<P::IAudioOutputQueue> queue;
    auto bufferDone = [&record](P::IAudioOutputQueue& q, P::AudioQueueBuffer& b) { HandleOutputBuffer(record, q, b); };
    auto runningChanged = [&record](bool running) {
        std::lock_guard guard(record.lock);
        record.queueRunning = running;
        record.changed.notify_all();
    };
    if (output_->newOutputQueue(record.format, bufferDone, runningChanged, queue) != kAudioOk || !queue)
        return -1;

    std::string deviceUID;
    if (system_->deviceUID(entry->second.id, deviceUID) != kAudioOk || queue->setCurrentDevice(deviceUID) != kAudioOk)
        return -1;

    uint32_t maxPacketSize = 0;
    if (record.file->packetSizeUpperBound(maxPacketSize) != kAudioOk || maxPacketSize == 0)
        return -1;
    DeriveBufferSize(record.format, maxPacketSize, kBufferSeconds, record.bufferByteSize, record.numPacketsToRead);
    if (record.numPacketsToRead == 0)
        return -1;
    // Packets of varying size need a description each, so there is room for as many as one read
    // asks for; otherwise the empty vector makes HandleOutputBuffer pass null.
    if (record.format.bytesPerPacket == 0 || record.format.framesPerPacket == 0)
        record.packetDescs.resize(record.numPacketsToRead);

    std::vector<uint8_t> cookie;
    if (record.file->magicCookie(cookie) == kAudioOk && !cookie.empty())
        queue->setMagicCookie(cookie);

    {
        // Both flags are set before the buffers are filled: with running false HandleOutputBuffer
        // would return at once, and with queueRunning false the wait below would end early.
        std::lock_guard guard(record.lock);
        record.running = true;
        record.queueRunning = true;
        record.currentPacket = 0;
    }
    for (int i = 0; i < kBufferCount; ++i) {
        P::AudioQueueBuffer* buffer = nullptr;
        if (queue->allocateBuffer(record.bufferByteSize, buffer) != kAudioOk || !buffer)
            return -1;
        HandleOutputBuffer(record, *queue, *buffer);
    }
    if (queue->start() != kAudioOk)
        return -1;

    // Wait in slices while packets are left, then for the queued buffers to
    // play out, bounded by what they can hold plus a margin.
    const double bytesPerSecond = record.format.sampleRate * record.format.bytesPerFrame;
    // 16384 bytes at 16000 bytes per second last 1.024 s, so three buffers and the margin give
    // about 4.07 s. When bytesPerFrame is 0 the rate is unknown and half a second per buffer is
    // assumed.
    const double bufferSeconds = bytesPerSecond > 0 ? record.bufferByteSize / bytesPerSecond : kBufferSeconds;
    const auto tailBound = std::chrono::duration_cast<Korvane::TimeSeam::Duration>(
        std::chrono::duration<double>(kBufferCount * bufferSeconds) + kTail);
    std::unique_lock guard(record.lock);
    auto stopped = [&record] { return !record.queueRunning; };
    while (record.running && !stopped())
        Korvane::TimeSeam::waitFor(record.changed, guard, kWaitSlice, [&] { return !record.running || stopped(); });
    // If no stop is reported, this ends at the bound and Play still returns 0.
    Korvane::TimeSeam::waitFor(record.changed, guard, tailBound, stopped);
    // Unlocked before the queue goes, because a callback made while it shuts down needs the same
    // lock.
    guard.unlock();
    queue.reset();
    return 0;
}
