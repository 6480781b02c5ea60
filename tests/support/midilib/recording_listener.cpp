/*
 * Turns each callback into one line of text, a keyword followed by any arguments in decimal, and
 * appends it to a single list, so a test can compare the order of calls across pipes, tables and
 * mappings. Pipe and mapping record changes also keep the old and new records in lists of their
 * own, since their text gives just the index. The lists grow until clear() empties all three.
 */
#include "tests/support/midilib/recording_listener.h"

using std::to_string;

void RecordingListener::clear()
{
    calls.clear();
    pipeChanges.clear();
    mappingChanges.clear();
}

void RecordingListener::onPipeChange(unsigned char index, midilib::pipe_t oldPipe,
                                     midilib::pipe_t newPipe)
{
    // The unsigned char index is promoted to int, so slot 3 gives "pipe 3" and not a control
    // character.
    calls.push_back("pipe " + to_string(index));
    pipeChanges.push_back({index, oldPipe, newPipe});
}

void RecordingListener::onPipeParamChange(unsigned char index, midilib::ParamIndex param,
                                          unsigned int value)
{
    calls.push_back("param " + to_string(index) + " " + to_string(param) + " " + to_string(value));
}

void RecordingListener::onPipelineChange(unsigned char head, unsigned char first)
{
    calls.push_back("pipeline " + to_string(head) + " " + to_string(first));
}

void RecordingListener::onPipeOrderChange(unsigned char index, unsigned char order)
{
    calls.push_back("order " + to_string(index) + " " + to_string(order));
}

void RecordingListener::onClearPipes() { calls.push_back("clear pipes"); }

void RecordingListener::onTableChange(unsigned char number, unsigned short oldHead,
                                      unsigned short newHead)
{
    calls.push_back("table " + to_string(number) + " " + to_string(oldHead) + " "
                    + to_string(newHead));
}

void RecordingListener::onMappingChange(unsigned short index, midilib::ParamMapping oldMapping,
                                        midilib::ParamMapping newMapping)
{
    calls.push_back("mapping " + to_string(index));
    mappingChanges.push_back({index, oldMapping, newMapping});
}

void RecordingListener::onClearParams() { calls.push_back("clear params"); }
void RecordingListener::onBeginChanges() { calls.push_back("begin"); }
void RecordingListener::onEndChanges() { calls.push_back("end"); }
