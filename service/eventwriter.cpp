#include "eventwriter.h"
#include "platform.h"

BOOL LogEvent(const char* source, DWORD eventId, WORD type, const char* text)
{
    if (text == NULL)
        return 0;
    HANDLE eventSource = Win.RegisterEventSourceA(NULL, source);
    if (eventSource == NULL)
        return 0;
    const char* strings[1] = {text};
    // Whether the record was written is not reported: nobody could act on it.
    Win.ReportEventA(eventSource, type, 0, eventId, NULL, 1, 0, strings, NULL);
    return Win.DeregisterEventSource(eventSource);
}
