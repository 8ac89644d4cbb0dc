/*
 * Plays a ring tone on background threads, one per Play request, while skipping one chosen device.
 * Play joins the threads that have finished, notes the current stop counter and starts PlayWave,
 * which opens the player, looks up the device to skip and hands both to playPasses. Stop and the
 * destructor change the shared state under mutex_ and then signal wake_, so a playback waiting
 * between passes notices at once. A playback ends when the counter differs from the value it
 * started with, so later playbacks are unaffected by an earlier Stop.
 */
#include "CallManager/CMAudioPlayerManager.h"

#include "Foundation/Converter.h"
#include "Foundation/IWaveOutPlayer.h"
#include "Foundation/LockRank.h"
#include "Foundation/LogWriter.h"
#include "Foundation/PathUtils.h"

#include <cwctype>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace {

// hexAfter and the searches for "vid_" and "pid_" expect lower-case text, so device names pass
// through here first.
std::wstring lowerCase(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// The hexadecimal number after `field` in the text, 0 when there is none.
unsigned long hexAfter(const std::wstring& text, const wchar_t* field)
{
    size_t at = text.find(field);
    if (at == std::wstring::npos)
        return 0;
    unsigned long value = 0;
    // The number ends at the first character that is not a hexadecimal digit: "vid_1a2b&pid" gives
    // 1, 1a, 1a2, 1a2b and stops at the ampersand.
    for (size_t i = at + std::wcslen(field); i < text.size() && std::iswxdigit(static_cast<wint_t>(text[i])); ++i) {
        wchar_t c = text[i];
        // Letters a to f give 10 to 15. The subtraction holds for lower-case letters, which is why
        // the caller lowers the text.
        unsigned digit = c <= L'9' ? c - L'0' : c - L'a' + 10;
        value = (value << 4) | digit;
        if (value > 0xFFFFFFFFul)
            return 0;
    }
    return value;
}

} // namespace

CMAudioPlayerManager::CMAudioPlayerManager() = default;

CMAudioPlayerManager::~CMAudioPlayerManager()
{
    std::list<Playback> threads;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        destroying_ = true;
        // The list is emptied by a swap so the joins below run without mutex_, which a thread
        // still needs to set its done flag. Swapping a list keeps its nodes in place, so the
        // reference held by a thread stays valid.
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (Playback& playback : threads)
        Korvane::checkedJoin(playback.thread);
}

void CMAudioPlayerManager::Play(int vendorId, int productId)
{
    FUNCLOG;
    std::list<Playback> finished;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Threads that ended by themselves are joined here, not kept until destruction.
        for (auto it = threads_.begin(); it != threads_.end();) {
            // The successor is taken first, because the splice moves this node into the other
            // list.
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), threads_, it);
            it = next;
        }
        // Read under the same lock as the new entry, so a Stop that comes later makes this value
        // outdated and ends the playback.
        uint64_t epoch = stopEpoch_;
        // The entry exists before its thread because the thread keeps a reference to it; list
        // nodes do not move when others are added or removed.
        Playback& playback = threads_.emplace_back();
        try {
            playback.thread = std::thread([this, vendorId, productId, epoch, &playback] {
                PlayWave(vendorId, productId, epoch);
                std::lock_guard<std::mutex> guard(mutex_);
                playback.done = true;
            });
            playing_ = true;
        } catch (const std::system_error& e) {
            // No thread, no entry: the list holds only threads to join.
            threads_.pop_back();
            LogWriter_error((std::string("Ring tone playback thread could not start: ") + e.what()).c_str(),
                            __PRETTY_FUNCTION__, "<>");
        }
    }
    // These have passed their last lock: the join waits for nothing a
    // caller under the main lock could hold.
    for (Playback& playback : finished)
        playback.thread.join();
}

void CMAudioPlayerManager::Stop()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (!playing_)
            return;
        playing_ = false;
        // A playback started at 3 ends once the counter is 4, while the next Play starts with 4
        // and runs.
        ++stopEpoch_;
    }
    wake_.notify_all();
}

size_t CMAudioPlayerManager::activePlaybacks()
{
    std::lock_guard<std::mutex> guard(mutex_);
    size_t running = 0;
    for (const Playback& playback : threads_)
        running += playback.done ? 0 : 1;
    return running;
}

size_t CMAudioPlayerManager::threadCount()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return threads_.size();
}

int CMAudioPlayerManager::getNumDevsAndSkipDev(void* opaque, int vendorId, int productId, int* count)
{
    FUNCLOG;
    auto* player = static_cast<IWaveOutPlayer*>(opaque);
    if (!player)
        return -1;
    *count = player->getNumDevices();
    // The table's keys may have gaps; walk the keys themselves.
    for (int key : player->getDeviceKeys()) {
        std::wstring name = lowerCase(player->getInterface(key));
        LogWriter_info(("Found audio device " + Converter::ConvertToString(name) + "(" + std::to_string(key) + ")")
                           .c_str(),
                       __PRETTY_FUNCTION__, "<>");
        unsigned long vid = hexAfter(name, L"vid_");
        unsigned long pid = hexAfter(name, L"pid_");
        // A missing field reads as 0, so a zero on either side is no match, even when the caller
        // asks for id 0.
        if (vid != 0 && pid != 0 && vid == static_cast<unsigned long>(vendorId) &&
            pid == static_cast<unsigned long>(productId))
            return key;
    }
    return -1;
}

void CMAudioPlayerManager::PlayWave(int vendorId, int productId, uint64_t epoch)
{
    FUNCLOG;
    try {
        // The deleter returns the player through freeInstance on normal exit and on an exception
        // alike. The catch clauses below matter because an exception leaving a thread's function
        // would end the process.
        std::unique_ptr<IWaveOutPlayer, void (*)(IWaveOutPlayer*)> player(
            IWaveOutPlayer::getInstance(Korvane::PathUtils::getPathForResourceWithName("ring.raw")),
            &IWaveOutPlayer::freeInstance);
        int count = 0;
        int skip = getNumDevsAndSkipDev(player.get(), vendorId, productId, &count);
        LogWriter_info(("Found " + std::to_string(count) + " Audio devices").c_str(), __PRETTY_FUNCTION__, "<>");
        playPasses(player.get(), skip, epoch);
    } catch (const std::exception& e) {
        LogWriter_error((std::string("Ring tone playback failed: ") + e.what()).c_str(), __PRETTY_FUNCTION__, "<>");
    } catch (...) {
        LogWriter_error("Ring tone playback failed", __PRETTY_FUNCTION__, "<>");
    }
}

void CMAudioPlayerManager::playPasses(IWaveOutPlayer* player, int skip, uint64_t epoch)
{
    // The keys are read once, before the first pass. Without a player the list is empty and the
    // passes run silently to their end.
    std::vector<int> keys = player ? player->getDeviceKeys() : std::vector<int>();
    int pass = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // The wait precedes the first pass too. The predicate is tested with the lock held and
            // lets a stop cut the wait short.
            Korvane::TimeSeam::waitFor(wake_, lock, kPassPeriod, [&] { return stopped(epoch); });
            // The counter is compared before it grows: passes 0 to the limit play.
            if (stopped(epoch) || pass > passLimit_)
                return;
            ++pass;
        }
        for (int key : keys) {
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // This leaves the device loop; the check at the top of the next pass then returns.
                // A device already playing is not interrupted.
                if (stopped(epoch))
                    break;
            }
            if (key == skip)
                continue;
            int result = player->Play(key);
            // A failing device is logged and the pass goes on to the next one.
            if (result < 0)
                LogWriter_error(("Error in playing audio to device " +
                                 Converter::ConvertToString(lowerCase(player->getInterface(key))) + " Error code " +
                                 std::to_string(result))
                                    .c_str(),
                                __PRETTY_FUNCTION__, "<>");
        }
    }
}
