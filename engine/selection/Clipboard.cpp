#include "engine/selection/Clipboard.h"

#include <atomic>
#include <mutex>

namespace quorvalen::engine
{

namespace
{
    std::atomic<Clipboard*> clipboardInstance { nullptr };
    std::mutex clipboardCreationMutex;
    thread_local bool creatingClipboardOnThisThread = false;
}

Clipboard* Clipboard::getInstance()
{
    if (auto* existing = clipboardInstance.load())
        return existing;

    // A call made from inside the clipboard's own construction (this thread
    // already holds the mutex) must not wait for itself.
    if (creatingClipboardOnThisThread)
        return nullptr;

    const std::lock_guard<std::mutex> lock (clipboardCreationMutex);

    if (auto* existing = clipboardInstance.load())
        return existing;

    creatingClipboardOnThisThread = true;
    auto* created = new Clipboard();
    creatingClipboardOnThisThread = false;

    clipboardInstance = created;
    return created;
}

Clipboard::~Clipboard()
{
    Clipboard* self = this;
    clipboardInstance.compare_exchange_strong (self, nullptr);
}

void Clipboard::setContent (std::unique_ptr<ContentType> newContent)
{
    if (newContent == content)
    {
        // The caller handed over the object we already own: keep one owner.
        newContent.release();
        return;
    }

    content = std::move (newContent);
    broadcaster.sendChangeMessage();
}

void Clipboard::clear()
{
    if (content == nullptr)
        return;

    content.reset();
    broadcaster.sendChangeMessage();
}

} // namespace quorvalen::engine
