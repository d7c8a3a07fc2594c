// Costs of the editor with a full take of 8192 notes: one paint of the piano roll showing the
// whole take in the 900 x 650 window (a frame must stay under 16 ms), the same with the take's
// sung line drawn over its notes (pitch bend on, the take's store of bend points full: it must
// stay within twice the paint without the line), and one timer tick with nothing changed
// (snapshot, comparisons, repaint decisions; must stay under 2 ms). The empty-take paint and a
// bare snapshot are the baselines of the same run.

#include "LumMIDIEditor.h"
#include "LumMIDIProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

struct LumMIDIEditorProbe
{
    static void tick (LumMIDIEditor& editor) { editor.runTimerTick(); }
};

namespace
{
// Counts what the editor is asked to repaint, children included.
class RepaintCounter final : public juce::CachedComponentImage
{
public:
    explicit RepaintCounter (juce::Component& owner) : owner_ (owner) {}
    void paint (juce::Graphics& g) override { owner_.paintEntireComponent (g, false); }
    bool invalidateAll() override { return ++count, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++count, true; }
    void releaseResources() override {}
    int count = 0;

private:
    juce::Component& owner_;
};

// A sung line over every note: points every 1/40 beat from the note's start, a vibrato of 40
// cents, as many as a take holds (16 per note of a full take).
juce::String sungLine (int notes)
{
    constexpr int pointsPerNote = lum::maxTakeBends / lum::maxTakeNotes;
    std::string text;
    text.reserve ((size_t) notes * pointsPerNote * 16);

    for (auto i = 0; i < notes; ++i)
        for (auto k = 0; k < pointsPerNote; ++k)
        {
            const auto beat = i * 0.5 + k * 0.025;
            const auto cents = std::lround (40.0 * std::sin (k * 0.8 + i));
            if (! text.empty())
                text += ' ';
            text += std::to_string (beat);
            text += ',';
            text += std::to_string (cents);
        }

    return text;
}

// A take as stored in the plug-in state; `notes` of them, a melody over two octaves, with its sung
// line if `withLine` (and pitch bend on, so that the roll draws it).
void loadTake (LumMIDIProcessor& processor, int notes, bool withLine = false)
{
    juce::ValueTree state ("LumMIDIState");
    juce::ValueTree take ("Take");
    take.setProperty ("lengthBeats", notes * 0.5, nullptr);
    take.setProperty ("tempo", 120.0, nullptr);
    take.setProperty ("overflow", notes >= LumMIDIProcessor::maxNotes, nullptr);

    for (auto i = 0; i < notes; ++i)
    {
        juce::ValueTree note ("Note");
        note.setProperty ("pitch", 48 + (i * 7) % 25, nullptr);
        note.setProperty ("velocity", 0.8, nullptr);
        note.setProperty ("startBeat", i * 0.5, nullptr);
        note.setProperty ("lengthBeats", 0.4, nullptr);
        take.appendChild (note, nullptr);
    }
    if (withLine)
        take.setProperty ("bends", sungLine (notes), nullptr);
    state.appendChild (take, nullptr);

    juce::MemoryOutputStream out;
    state.writeToStream (out);
    processor.setStateInformation (out.getData(), (int) out.getDataSize());

    if (withLine)
        processor.parameters.getParameter (lum::params::id (lum::params::pitchBend))->setValueNotifyingHost (1.0f);
}

struct Window
{
    explicit Window (int notes, bool withLine = false)
    {
        loadTake (*processor, notes, withLine);
        LumMIDIProcessor::setEditorFactory (&LumMIDIEditor::create);
        editor.reset (dynamic_cast<LumMIDIEditor*> (processor->createEditor()));
        editor->setSize (900, 650);
        editor->setVisible (true);
        LumMIDIEditorProbe::tick (*editor);

        for (auto* child : editor->getChildren())
            if (child->getTitle() == "Recorded melody")
                roll = child;
    }

    std::unique_ptr<LumMIDIProcessor> processor = std::make_unique<LumMIDIProcessor>();
    std::unique_ptr<LumMIDIEditor> editor;
    juce::Component* roll = nullptr;
};

void paintRoll (benchmark::State& state, int notes, bool withLine = false)
{
    Window window (notes, withLine);
    const auto take = window.processor->snapshot();
    if (window.roll == nullptr || (int) take.notes.size() != notes
        || (withLine && ((int) take.bends.size() != lum::maxTakeBends || take.bendRange == 0)))
    {
        state.SkipWithError ("the take did not load");
        return;
    }

    juce::Image image (juce::Image::ARGB, window.roll->getWidth(), window.roll->getHeight(), true);
    for (auto _ : state)
    {
        juce::Graphics g (image);
        window.roll->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (100, 100));
    }
    state.counters["notes"] = notes;
}

void BM_RollPaintEmptyTake (benchmark::State& state)
{
    paintRoll (state, 0);
}
void BM_RollPaintFullTake (benchmark::State& state)
{
    paintRoll (state, LumMIDIProcessor::maxNotes);
}

void BM_RollPaintFullTakeWithSungLine (benchmark::State& state)
{
    paintRoll (state, LumMIDIProcessor::maxNotes, true);
}

void BM_SnapshotFullTake (benchmark::State& state)
{
    Window window (LumMIDIProcessor::maxNotes);
    for (auto _ : state)
        benchmark::DoNotOptimize (window.processor->snapshot());
}

void BM_TimerTickFullTake (benchmark::State& state)
{
    Window window (LumMIDIProcessor::maxNotes);
    if ((int) window.processor->snapshot().notes.size() != LumMIDIProcessor::maxNotes)
    {
        state.SkipWithError ("the take did not load");
        return;
    }

    auto* counter = new RepaintCounter (*window.editor);
    window.editor->setCachedComponentImage (counter);
    counter->count = 0; // installing it repaints everything once

    for (auto _ : state)
        LumMIDIEditorProbe::tick (*window.editor);

    // Nothing changed between the ticks, so nothing may have been repainted.
    state.counters["repaints"] = counter->count;
    if (counter->count != 0)
        state.SkipWithError ("an unchanged take was repainted");
}

BENCHMARK (BM_RollPaintEmptyTake)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RollPaintFullTake)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RollPaintFullTakeWithSungLine)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SnapshotFullTake)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TimerTickFullTake)->Unit (benchmark::kMillisecond);
} // namespace
