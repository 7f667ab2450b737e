#include "engine/plugins/ARA/ARADocument.h"

#include "engine/model/clips/AudioClipBase.h"
#include "engine/model/edit/Edit.h"
#include "engine/model/edit/EngineIdentifiers.h"
#include "engine/model/tracks/TrackList.h"
#include "engine/plugins/ARA/ARAHost.h"
#include "engine/utilities/AsyncFunctionUtils.h"
#include "engine/utilities/CrashStackTracer.h"

#include <cstring>

namespace quorvalen::engine
{

//==============================================================================
namespace ARAArchiving
{
    std::size_t getArchiveSize (const juce::MemoryBlock* reader) noexcept
    {
        return reader != nullptr ? reader->getSize() : 0;
    }

    bool readBytesFromArchive (const juce::MemoryBlock* reader, std::size_t position, std::size_t length, void* buffer) noexcept
    {
        if (reader == nullptr || buffer == nullptr)
            return false;

        // Written so that a huge position or length cannot wrap around the size.
        const auto size = reader->getSize();

        if (position > size || length > size - position)
            return false;

        if (length > 0)
            std::memcpy (buffer, static_cast<const char*> (reader->getData()) + position, length);

        return true;
    }

    bool writeBytesToArchive (juce::OutputStream* writer, std::size_t position, std::size_t length, const void* buffer)
    {
        if (writer == nullptr || ! writer->setPosition ((juce::int64) position))
            return false;

        return writer->write (buffer, length);
    }

    const char* getDocumentArchiveID() noexcept
    {
        return "com.quorvalen.ara.audiofilechunk.v1";
    }
}

//==============================================================================
ARADocument::ARADocument (Edit& e, std::unique_ptr<ARADocumentController> c)
    : edit (e), controller (std::move (c))
{
    jassert (controller != nullptr);

    beginEditing();
    controller->createMusicalContext();
    musicalContextCreated = true;
    endEditing();
}

ARADocument::~ARADocument()
{
    QUORVALEN_CRASH_TRACER_NAMED ("~ARADocument");

    if (musicalContextCreated)
    {
        beginEditing();
        controller->destroyMusicalContext();
        musicalContextCreated = false;
        endEditing();
    }

    controller.reset();
    archiveToRestore.reset();
}

void ARADocument::beginEditing()
{
    if (controller != nullptr && ! isRestoring())
        controller->beginEditing();
}

void ARADocument::endEditing()
{
    if (controller != nullptr && ! isRestoring())
        controller->endEditing();
}

void ARADocument::beginRestoringState (const juce::ValueTree& holderState)
{
    QUORVALEN_CRASH_TRACER_NAMED ("beginRestoringState");

    const auto data = holderState.getProperty (IDs::data).toString();

    if (data.isEmpty())
        return;

    beginEditing();

    // Text that does not decode is handed over as far as it decoded; the plug-in judges it.
    auto block = std::make_unique<juce::MemoryBlock>();
    block->fromBase64Encoding (data);
    archiveToRestore = std::move (block);
}

void ARADocument::endRestoringState()
{
    QUORVALEN_CRASH_TRACER_NAMED ("endRestoringState");

    if (archiveToRestore == nullptr)
        return;

    controller->restoreObjectsFromArchive (archiveToRestore.get());
    archiveToRestore.reset();
    endEditing();
}

//==============================================================================
std::unique_ptr<ARADocument> createDocumentInternal (Edit& edit)
{
    QUORVALEN_CRASH_TRACER_NAMED ("createDocumentInternal");
    JUCE_ASSERT_MESSAGE_THREAD

    auto controller = ARAHost::get().createDocumentController (edit, edit.getProjectItemID().toString());

    if (controller == nullptr)
        return {};

    return std::make_unique<ARADocument> (edit, std::move (controller));
}

void ARADocumentHolder::Pimpl::initialise (const juce::ValueTree& holderState)
{
    document.reset();
    document = createDocumentInternal (edit);

    if (document == nullptr)
        return;

    document->beginRestoringState (holderState);

    visitAllTrackItems (edit, [] (TrackItem& item)
    {
        if (auto* clip = dynamic_cast<AudioClipBase*> (&item))
            clip->ensureMelodyneReader (true);

        return true;
    });

    document->endRestoringState();
}

//==============================================================================
ARADocumentHolder::ARADocumentHolder (Edit& e, const juce::ValueTree& v)
    : edit (e), state (v)
{
}

ARADocumentHolder::~ARADocumentHolder()
{
    pimpl.reset();
}

ARADocumentHolder::Pimpl& ARADocumentHolder::getPimpl()
{
    if (pimpl == nullptr)
    {
        auto newPimpl = std::make_unique<Pimpl> (edit);
        auto* p = newPimpl.get();
        const auto holderState = state;

        // The document is made on the message thread; another thread waits for it.
        if (auto* mm = juce::MessageManager::getInstanceWithoutCreating(); mm != nullptr && mm->isThisTheMessageThread())
            p->initialise (holderState);
        else
            callBlocking ([p, holderState] { p->initialise (holderState); });

        pimpl = std::move (newPimpl);
    }

    return *pimpl;
}

ARADocument* ARADocumentHolder::getDocument() const noexcept
{
    return pimpl != nullptr ? pimpl->document.get() : nullptr;
}

void ARADocumentHolder::flushStateToValueTree()
{
    auto* document = getDocument();

    if (document == nullptr)
        return;

    juce::MemoryBlock block;

    {
        juce::MemoryOutputStream out (block, false);

        if (! document->getController().storeObjectsToArchive (&out))
            return;

        out.flush();
    }

    if (block.getSize() > 0)
        state.setProperty (IDs::data, block.toBase64Encoding(), nullptr);
}

} // namespace quorvalen::engine
