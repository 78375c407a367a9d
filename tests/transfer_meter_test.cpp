#include "engine/transfer_meter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "i18n/main.h"
#include "ui/outcome_text.h"

namespace {

using installer::TransferMeter;

// The line the window words from what the meter reads at now.
std::string line(TransferMeter& meter, TransferMeter::Clock::time_point now) {
    return installer::meterLine(meter.reading(now));
}
using std::chrono::milliseconds;
using std::chrono::seconds;

}  // namespace

// The line below the progress bar, in both languages, at chosen moments: bytes of the total once
// every item's size is known, the speed over the last seconds and the time left; the item that
// sent nothing for 5 s and for how long; a retry's attempt until its first byte.
TEST(TransferMeter, SaysWhatArrivedWhatIsWaitedForAndWhatIsTriedAgain) {
    i18n::init();
    const TransferMeter::Clock::time_point t0{};
    struct Case {
        i18n::language lang;
        std::string nothing, partSized, moving, waiting, retrying, done;
    } cases[] = {
        {i18n::en, "", "0.5 MB received", "12.4 MB of 96.0 MB · 4.0 MB/s · about 21 s left",
         "Waiting for data: a.jar (8 s)", "Trying again: mossytiles-2.3.1.jar", ""},
        {i18n::de, "", "0,5 MB empfangen", "12,4 MB von 96,0 MB · 4,0 MB/s · noch etwa 21 s",
         "Warte auf Daten: a.jar (8 s)", "Neuer Versuch: mossytiles-2.3.1.jar", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(i18n::languageTag(c.lang));
        i18n::lang = c.lang;
        TransferMeter meter({"a.jar", "mossytiles-2.3.1.jar"});
        EXPECT_EQ(line(meter, t0), c.nothing);
        meter.begin(0, false, t0);
        meter.sized(0, 16000000);
        meter.received(0, 500000, t0);
        EXPECT_EQ(line(meter, t0), c.partSized);  // the second item's size is not known yet
        meter.begin(1, false, t0);
        meter.sized(1, 80000000);
        meter.received(1, 3900000, t0 + seconds(1));
        line(meter, t0 + seconds(1));
        meter.received(1, 8000000, t0 + seconds(3));
        // 8.0 MB in the 2 s since the last look; 83.6 MB left at 4.0 MB/s.
        EXPECT_EQ(line(meter, t0 + seconds(3)), c.moving);
        EXPECT_EQ(line(meter, t0 + seconds(11)), c.waiting);  // the first item under way
        meter.finished(0);
        meter.begin(1, true, t0 + seconds(12));
        EXPECT_EQ(line(meter, t0 + seconds(12)), c.retrying);
        EXPECT_EQ(line(meter, t0 + seconds(20)), c.retrying);  // until a byte arrives
        meter.received(1, 80000000, t0 + seconds(21));
        meter.finished(1);
        EXPECT_EQ(line(meter, t0 + seconds(21)), c.done);
    }
    i18n::lang = i18n::en;
}
