package zeltest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

// Directories of 65535 entries, the most the 16-bit count can name. Run in a
// JVM of their own without JNI checks: those would print a warning with a
// stack trace for each of the 327675 appends (the natives call JNI after
// addElement by design), gigabytes of output. The references given back per
// string are checked by the smaller listings under JNI checks, which overflow
// the checked capacity after a few entries, and by the Wine test.
class LargeListingsTest {
    private final ZelMonitor monitor = new ZelMonitor();
    private final Vector<String> list = new Vector<>(List.of("earlier"));

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    @Test
    void everyNodeOfTheLargestDirectoryIsListed() {
        QorDouble.scriptValue("qorOpenNodeScan", 65535);
        QorDouble.scriptData("qorOpenNodeScan", ListingsTest.node("N", "c", 3, "h", "s"));
        assertEquals("", QorDouble.captured(() -> monitor.getHostsListNative(list)));
        assertEquals(1 + 5 * 65535, list.size());
        assertEquals(List.of("N", "c", "h", "s", "TCPIP"), list.subList(list.size() - 5, list.size()));
        assertEquals(65535 + 2, QorDouble.callCount());
    }

    @Test
    void everyDatabaseOfTheLargestDirectoryIsListed() {
        QorDouble.scriptValue("qorOpenDatabaseScan", 65535);
        QorDouble.scriptData("qorOpenDatabaseScan", ListingsTest.database("A", "D", "N", 1));
        assertEquals("", QorDouble.captured(() -> monitor.getDatabaseAliasNative(list)));
        assertEquals(1 + 4 * 65535, list.size());
        assertEquals(List.of("A", "D", "N", "CLIENT"), list.subList(list.size() - 4, list.size()));
        assertEquals(65535 + 2, QorDouble.callCount());
    }
}
