package zeltest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

// Snapshot size and snapshot. The host has 64-bit pointers, so the parameter
// records are read at their natural-alignment offsets here.
class SnapshotsTest {
    private static final String SIZE_LABEL = "Zel: Get snapshot size -> Get snapshot size...\n";
    private static final String SNAP_LABEL = "Zel: Get snapshot -> Get snapshot...\n";

    private final ZelMonitor monitor = new ZelMonitor();
    private final Vector<String> errors = new Vector<>();

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    private static ByteBuffer le(byte[] b) {
        return ByteBuffer.wrap(b).order(ByteOrder.LITTLE_ENDIAN);
    }

    /** The object name field as the library received it, up to its zero byte. */
    private static byte[] objectName(int call) {
        byte[] request = QorDouble.callBlob(call, "monitorRequest");
        int end = 12;
        while (request[end] != 0) end++;
        return Arrays.copyOfRange(request, 12, end);
    }

    @Test
    void theSizeIsWhatTheLibraryWrote() {
        QorDouble.script("qorGetSnapshotSize", 0, 0, null);
        QorDouble.scriptValue("qorGetSnapshotSize", 123456);
        String out = QorDouble.captured(() -> assertEquals(123456, monitor.getSnapShotSizeNative(4, "SAMPLE", errors)));
        assertEquals("", out);
        assertEquals(List.of(), errors);

        int call = QorDouble.find("qorGetSnapshotSize");
        assertEquals(7010000, QorDouble.callArg(call, 0));
        ByteBuffer request = le(QorDouble.callBlob(call, "request"));
        assertEquals(24, request.capacity());
        assertNotEquals(0, request.getLong(0));
        assertNotEquals(0, request.getLong(8));
        assertEquals(5, request.getInt(16));
        assertEquals(-1, request.getInt(20));
        assertEquals(0, le(QorDouble.callBlob(call, "sizeResult")).getInt(0));   // preset
        ByteBuffer object = le(QorDouble.callBlob(call, "monitorRequest"));
        assertEquals(1, object.getInt(0));
        assertEquals(0, object.getInt(4));
        assertEquals(4, object.getInt(8));
        assertArrayEquals("SAMPLE".getBytes(StandardCharsets.US_ASCII), objectName(call));
    }

    @Test
    void aSizeNobodyWroteIsZeroAndAWarningStillCounts() {
        QorDouble.script("qorGetSnapshotSize", 20, 0, "warning");
        String out = QorDouble.captured(() -> assertEquals(0, monitor.getSnapShotSizeNative(1, "x", errors)));
        assertEquals("", out);
        assertEquals(List.of(), errors);
    }

    // At most 35 bytes and a zero byte reach the request, in both natives;
    // the cut falls on a character boundary: a character that does not fit
    // whole is left out (a supplementary one, six bytes in modified UTF-8,
    // with both its halves).
    @Test
    void theObjectNameIsCutTo35BytesOnACharacterBoundary() {
        record Case(String name, String sent) {}
        String forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
        String x29 = "x".repeat(29);
        List<Case> cases = List.of(
            new Case(forty, forty.substring(0, 35)),
            new Case(forty.substring(0, 35), forty.substring(0, 35)),
            new Case("", ""),
            new Case("é".repeat(20), "é".repeat(17)),
            new Case("x".repeat(33) + "€", "x".repeat(33)),
            new Case("x".repeat(32) + "€", "x".repeat(32) + "€"),
            new Case(x29 + "x😀", x29 + "x"),
            new Case(x29 + "😀", x29 + "😀"));
        for (Case c : cases) {
            QorDouble.reset();
            monitor.getSnapShotSizeNative(1, c.name, errors);
            monitor.getSnapShotNative(1, c.name, new byte[4], errors);
            byte[] expected = QorDouble.modifiedUtf8(c.sent);
            assertArrayEquals(expected, objectName(QorDouble.find("qorGetSnapshotSize")), c.name);
            assertArrayEquals(expected, objectName(QorDouble.find("qorGetSnapshot")), c.name);
        }
    }

    // A size below zero names no buffer: whatever the SQLCODE gave, it is a
    // failure, with nothing printed or appended.
    @Test
    void aNegativeSizeIsAFailure() {
        for (int sqlcode : new int[] {0, 20}) {
            QorDouble.reset();
            QorDouble.script("qorGetSnapshotSize", sqlcode, 0, "w");
            QorDouble.scriptValue("qorGetSnapshotSize", -5);
            String out = QorDouble.captured(() -> assertEquals(-1, monitor.getSnapShotSizeNative(1, "x", errors)));
            assertEquals("", out);
            assertEquals(List.of(), errors);
        }
    }

    @Test
    void aFailedSizeCallIsReported() {
        QorDouble.script("qorGetSnapshotSize", -1611, 0, "SQL1611W no data");
        QorDouble.scriptValue("qorGetSnapshotSize", 99);
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.getSnapShotSizeNative(1, "x", errors)));
        assertEquals(SIZE_LABEL + "SQL1611W no data\n", out);
        assertEquals(List.of("SQL1611W no data"), errors);
        assertEquals(200, QorDouble.callArg(QorDouble.find("qorGetErrorMessage"), 1));
    }

    @Test
    void theSnapshotLandsInTheByteArray() {
        byte[] data = {1, 2, 3, 4, 5};
        QorDouble.script("qorGetSnapshot", 0, 0, null);
        QorDouble.scriptData("qorGetSnapshot", data);
        byte[] buffer = new byte[8];
        String out = QorDouble.captured(() -> assertEquals(0, monitor.getSnapShotNative(2, "DB", buffer, errors)));
        assertArrayEquals(new byte[] {1, 2, 3, 4, 5, 0, 0, 0}, buffer);
        assertEquals("", out);

        int call = QorDouble.find("qorGetSnapshot");
        assertEquals(6010000, QorDouble.callArg(call, 0));
        ByteBuffer request = le(QorDouble.callBlob(call, "request"));
        assertEquals(40, request.capacity());
        assertNotEquals(0, request.getLong(0));     // the object
        assertNotEquals(0, request.getLong(8));     // the output area
        assertNotEquals(0, request.getLong(16));    // the buffer
        assertEquals(5, request.getInt(24));
        assertEquals(8, request.getInt(28));
        assertEquals(0, request.getInt(32));
        assertEquals(-2, request.getInt(36));
        ByteBuffer object = le(QorDouble.callBlob(call, "monitorRequest"));
        assertEquals(1, object.getInt(0));
        assertEquals(2, object.getInt(8));
    }

    @Test
    void anEmptyArrayGivesBufferSizeZero() {
        assertEquals(0, monitor.getSnapShotNative(2, "DB", new byte[0], errors));
        assertEquals(0, le(QorDouble.callBlob(QorDouble.find("qorGetSnapshot"), "request")).getInt(28));
    }

    // The array receives what the library left in the buffer on every path.
    @Test
    void theResultFollowsTheSqlcodeAndTheReturnValue() {
        record Case(int sqlcode, int returned, int result, String out) {}
        List<Case> cases = List.of(
            new Case(-1, 0, -1, SNAP_LABEL + "failed\n"),
            new Case(-1, -5, -1, SNAP_LABEL + "failed\n"),
            new Case(0, -5, -1, ""),
            new Case(3, 0, 0, ""),
            new Case(3, -1, -1, ""));
        for (Case c : cases) {
            QorDouble.reset();
            errors.clear();
            QorDouble.script("qorGetSnapshot", c.sqlcode, c.returned, "failed");
            QorDouble.scriptData("qorGetSnapshot", new byte[] {9, 8, 7});
            byte[] buffer = new byte[3];
            String out = QorDouble.captured(() -> assertEquals(c.result, monitor.getSnapShotNative(1, "x", buffer, errors), c.toString()));
            assertArrayEquals(new byte[] {9, 8, 7}, buffer, c.toString());
            assertEquals(c.out, out, c.toString());
            assertEquals(c.out.isEmpty() ? List.of() : List.of("failed"), errors, c.toString());
            if (!c.out.isEmpty()) assertEquals(0, QorDouble.callArg(QorDouble.find("qorGetErrorMessage"), 1));
        }
    }

    @Test
    void nullArgumentsAreRefusedBeforeAnyCall() {
        String check = "NULL value detected. No action. ";
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.getSnapShotSizeNative(1, null, errors)));
        assertEquals("Zel: Get snapshot size -> Parameters check...\n" + check + "\n", out);
        out = QorDouble.captured(() -> assertEquals(-1, monitor.getSnapShotNative(1, null, new byte[1], errors)));
        assertEquals("Zel: Get snapshot -> Parameters check...\n" + check + "\n", out);
        out = QorDouble.captured(() -> assertEquals(-1, monitor.getSnapShotNative(1, "x", null, errors)));
        assertEquals("Zel: Get snapshot -> Parameters check...\n" + check + "\n", out);
        assertEquals(List.of(check, check, check), errors);
        assertEquals(List.of(), QorDouble.ops());
    }

    @Test
    void aFailedAllocationIsReported() {
        String noMemory = "Out of memory. No action. ";
        QorDouble.failNextAllocation();
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.getSnapShotSizeNative(1, "x", errors)));
        assertEquals("Zel: Get snapshot size -> Allocate request...\n" + noMemory + "\n", out);
        byte[] buffer = {5, 5};
        QorDouble.failNextAllocation();
        out = QorDouble.captured(() -> assertEquals(-1, monitor.getSnapShotNative(1, "x", buffer, errors)));
        assertEquals("Zel: Get snapshot -> Allocate request...\n" + noMemory + "\n", out);
        assertArrayEquals(new byte[] {5, 5}, buffer);
        assertEquals(List.of(noMemory, noMemory), errors);
        assertEquals(List.of(), QorDouble.ops());
        assertEquals(0, monitor.getSnapShotSizeNative(1, "x", errors));   // one failure only
    }
}
