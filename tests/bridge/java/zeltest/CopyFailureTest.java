package zeltest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.util.List;
import java.util.Vector;
import java.util.function.IntSupplier;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

// The JVM cannot make the copy of a large argument when its address space is
// short. HotSpot then gives null and leaves no exception to throw, so the
// native must say so itself: a refusal that names the JVM's failure, -1, and
// no client-library call; never a silent -1.
class CopyFailureTest {
    private static final int LARGE = 128 << 20;          // bytes of each argument
    private static final long HEADROOM = 32L << 20;      // what a copy may still take
    private static final String MESSAGE = "The JVM could not copy an argument. No action. ";

    private final ZelMonitor monitor = new ZelMonitor();
    private final Vector<String> errors = new Vector<>();

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    /** Runs call with the address space limited; the result, with what it printed. */
    private static String limited(IntSupplier call, int[] result) {
        return QorDouble.captured(() -> {
            QorDouble.limitAddressSpace(HEADROOM);
            try {
                result[0] = call.getAsInt();
            } finally {
                QorDouble.unlimitAddressSpace();
            }
        });
    }

    @Test
    void anArgumentTheJvmCannotCopyIsReported() {
        String big = "a".repeat(LARGE);
        byte[] buffer = new byte[LARGE];
        int[] states = new int[LARGE / 4];
        record Case(String what, IntSupplier call, String label, boolean vector) {}
        List<Case> cases = List.of(
            new Case("attach", () -> monitor.instanceAttachNative("n", big, "p", errors),
                     "Zel: Attach to the instance -> Parameters check...\n", true),
            new Case("size", () -> monitor.getSnapShotSizeNative(2, big, errors),
                     "Zel: Get snapshot size -> Parameters check...\n", true),
            new Case("snapshot buffer", () -> monitor.getSnapShotNative(2, "DB", buffer, errors),
                     "Zel: Get snapshot -> Parameters check...\n", true),
            new Case("switches", () -> monitor.setSwitchNative(states, errors),
                     "Zel: Set monitor switches -> Parameters check...\n", true),
            new Case("catalog", () -> monitor.catalogDBNative("h", "s", big, "AL", "N1", "N"),
                     "Zel: Catalog DB -> Parameters check...\n", false),
            new Case("uncatalog", () -> monitor.uncatalogDBNative("AL", "AL", big, "N"),
                     "Zel: Uncatalog DB -> Parameters check...\n", false));
        for (Case c : cases) {
            QorDouble.reset();
            errors.clear();
            int[] result = {0};
            String out = limited(c.call, result);
            assertEquals(-1, result[0], c.what);
            assertEquals(c.label + MESSAGE + (c.vector ? "\n" : "\n\n"), out, c.what);
            assertEquals(c.vector ? List.of(MESSAGE) : List.of(), errors, c.what);
            assertEquals(List.of(), QorDouble.ops(), c.what);
        }
    }
}
