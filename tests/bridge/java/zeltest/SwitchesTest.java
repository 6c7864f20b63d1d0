package zeltest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

class SwitchesTest {
    private static final String LABEL = "Zel: Set monitor switches -> Set switches...\n";

    private final ZelMonitor monitor = new ZelMonitor();
    private final Vector<String> errors = new Vector<>();

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    private static ByteBuffer le(byte[] b) {
        return ByteBuffer.wrap(b).order(ByteOrder.LITTLE_ENDIAN);
    }

    /** The six input states as the library received them (16-byte entries). */
    private static int[] states() {
        ByteBuffer groups = le(QorDouble.callBlob(QorDouble.find("qorMonitorSwitches"), "switches"));
        int[] states = new int[6];
        for (int i = 0; i < 6; i++) states[i] = groups.getInt(16 * i);
        return states;
    }

    @Test
    void theStatesArePassedInOrder() {
        int[] wanted = {1, 0, 2, -7, 1, 65536};
        String out = QorDouble.captured(() -> assertEquals(0, monitor.setSwitchNative(wanted, errors)));
        assertArrayEquals(new int[] {1, 0, 2, -7, 1, 65536}, states());
        assertArrayEquals(new int[] {1, 0, 2, -7, 1, 65536}, wanted);   // the Java array is left as it was
        assertEquals("", out);
        assertEquals(List.of(), errors);

        int call = QorDouble.find("qorMonitorSwitches");
        assertEquals(7010000, QorDouble.callArg(call, 0));
        ByteBuffer request = le(QorDouble.callBlob(call, "request"));   // 64-bit natural alignment
        assertEquals(40, request.capacity());
        assertNotEquals(0, request.getLong(0));
        assertEquals(0, request.getLong(8));
        assertEquals(0, request.getInt(16));
        assertEquals(0, request.getInt(20));
        assertEquals(6, request.getInt(24));
        assertEquals(-1, request.getInt(28));
        assertNotEquals(0, request.getLong(32));
    }

    // The entries a shorter array leaves are state 0; more than six states
    // would run past the array and are refused.
    @Test
    void arraysOfOtherLengths() {
        monitor.setSwitchNative(new int[] {5, 6}, errors);
        assertArrayEquals(new int[] {5, 6, 0, 0, 0, 0}, states());
        QorDouble.reset();
        monitor.setSwitchNative(new int[0], errors);
        assertArrayEquals(new int[6], states());
        assertEquals(List.of(), errors);

        QorDouble.reset();
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.setSwitchNative(new int[7], errors)));
        assertEquals("Zel: Set monitor switches -> Parameters check...\nMore than 6 switch states. No action. \n", out);
        assertEquals(List.of("More than 6 switch states. No action. "), errors);
        assertEquals(List.of(), QorDouble.ops());
    }

    @Test
    void aNullArrayIsRefused() {
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.setSwitchNative(null, errors)));
        assertEquals("Zel: Set monitor switches -> Parameters check...\nNULL value detected. No action. \n", out);
        assertEquals(List.of("NULL value detected. No action. "), errors);
        assertEquals(List.of(), QorDouble.ops());
    }

    @Test
    void theResultFollowsTheSqlcodeAndTheReturnValue() {
        record Case(int sqlcode, int returned, int result, String out) {}
        List<Case> cases = List.of(
            new Case(-1, 0, -1, LABEL + "SQL1042C failed\n"),
            new Case(0, -1, -1, ""),
            new Case(4, 0, 0, ""),
            new Case(4, 2, 0, ""));
        for (Case c : cases) {
            QorDouble.reset();
            errors.clear();
            QorDouble.script("qorMonitorSwitches", c.sqlcode, c.returned, "SQL1042C failed");
            String out = QorDouble.captured(() -> assertEquals(c.result, monitor.setSwitchNative(new int[6], errors), c.toString()));
            assertEquals(c.out, out, c.toString());
            assertEquals(c.out.isEmpty() ? List.of() : List.of("SQL1042C failed"), errors, c.toString());
        }
    }
}
