#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <memory>

namespace quorvalen::engine
{

class Edit;

//==============================================================================
/**
    The host's archiving callbacks that a document controller calls while it stores
    or restores its state. A reader is the memory block being restored; a writer is
    the stream the document is stored into. Either may be called on whatever thread
    the plug-in uses.
*/
namespace ARAArchiving
{
    /** The size of the block being restored; 0 for no reader. */
    std::size_t getArchiveSize (const juce::MemoryBlock* reader) noexcept;

    /** Copies bytes [position, position + length) into the buffer; false, copying
        nothing, for no reader or a range that reaches past the block's end. */
    bool readBytesFromArchive (const juce::MemoryBlock* reader, std::size_t position, std::size_t length, void* buffer) noexcept;

    /** Writes the bytes at the position; false for no writer or when the stream
        cannot be moved there. */
    bool writeBytesToArchive (juce::OutputStream* writer, std::size_t position, std::size_t length, const void* buffer);

    /** The fixed identifier of the archive format this host stores. */
    const char* getDocumentArchiveID() noexcept;
}

//==============================================================================
/**
    The plug-in's side of an edit's ARA document, as the host uses it: an edit
    cycle, the musical context, and storing to and restoring from an archive.
    Destroying it destroys the document controller and releases the plug-in
    instance bound to it.
*/
class ARADocumentController
{
public:
    virtual ~ARADocumentController() = default;

    virtual void beginEditing() = 0;
    virtual void endEditing() = 0;

    virtual void createMusicalContext() = 0;
    virtual void destroyMusicalContext() = 0;

    /** Reads the document through ARAArchiving with this reader. */
    virtual bool restoreObjectsFromArchive (const juce::MemoryBlock* archiveReader) = 0;

    /** Writes the document through ARAArchiving with this writer. */
    virtual bool storeObjectsToArchive (juce::OutputStream* archiveWriter) = 0;
};

//==============================================================================
/**
    An edit's ARA document: the document controller of the edit's own analysis
    plug-in and its musical context. While a stored state is being restored, every
    request to begin or end an edit cycle is skipped: one cycle, opened when the
    restore begins and closed after it, covers everything made meanwhile.
    Message thread.
*/
class ARADocument
{
public:
    /** Takes the controller and makes the musical context in one edit cycle. */
    ARADocument (Edit&, std::unique_ptr<ARADocumentController>);

    /** Destroys the musical context (in an edit cycle), then the controller. */
    ~ARADocument();

    /** Opens or closes an edit cycle, unless a restore is under way. */
    void beginEditing();
    void endEditing();

    bool isRestoring() const noexcept       { return archiveToRestore != nullptr; }

    /** With a stored state in the holder's node: opens the edit cycle and keeps the
        decoded archive until endRestoringState. */
    void beginRestoringState (const juce::ValueTree& holderState);

    /** Restores from the kept archive, drops it and closes the edit cycle. */
    void endRestoringState();

    ARADocumentController& getController() const noexcept   { return *controller; }
    bool hasMusicalContext() const noexcept                 { return musicalContextCreated; }

    Edit& edit;

private:
    std::unique_ptr<ARADocumentController> controller;
    std::unique_ptr<juce::MemoryBlock> archiveToRestore;
    bool musicalContextCreated = false;

    JUCE_DECLARE_NON_COPYABLE (ARADocument)
};

//==============================================================================
/**
    The edit's holder of its ARA document, over the edit's ARADOCUMENT node. The
    document is made on the first getPimpl (on the message thread), restoring the
    state stored in the node's "data" property and setting up every audio clip of
    the edit for ARA; flushStateToValueTree stores it back.
*/
class ARADocumentHolder
{
public:
    ARADocumentHolder (Edit&, const juce::ValueTree& araDocumentState);
    ~ARADocumentHolder();

    struct Pimpl;

    /** Makes the document on first use; later calls give the same object. */
    Pimpl& getPimpl();

    /** The document, or none when none could be made (or none was asked for yet). */
    ARADocument* getDocument() const noexcept;

    /** Stores the document's state as base-64 text in the node's "data" property;
        a failed or empty store leaves the property as it was. */
    void flushStateToValueTree();

    Edit& edit;
    juce::ValueTree state;

private:
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE (ARADocumentHolder)
};

struct ARADocumentHolder::Pimpl
{
    explicit Pimpl (Edit& e) : edit (e) {}

    /** Makes the document and restores its state; message thread. */
    void initialise (const juce::ValueTree& holderState);

    Edit& edit;
    std::unique_ptr<ARADocument> document;
};

/** A new document for the edit, or none when no plug-in could give a document
    controller. Message thread. */
std::unique_ptr<ARADocument> createDocumentInternal (Edit&);

} // namespace quorvalen::engine
