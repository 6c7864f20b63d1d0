package zeltest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;

import com.moravex.velmar.zel.ZelMonitor;
import java.nio.charset.StandardCharsets;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

// Instance attach, and through it the common failure report.
class AttachTest {
    private static final String LABEL = "Zel: Attach to the instance -> attach...\n";
    private static final String CHECK = "Zel: Attach to the instance -> Parameters check...\n";

    private final ZelMonitor monitor = new ZelMonitor();
    private final Vector<String> errors = new Vector<>(List.of("earlier"));

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    private int attach(String node, String user, String password) {
        return monitor.instanceAttachNative(node, user, password, errors);
    }

    // The library receives the bytes GetStringUTFChars yields: modified UTF-8,
    // so U+0000 arrives as C0 80.
    @Test
    void theArgumentsArePassedUnchanged() {
        String out = QorDouble.captured(() -> assertEquals(0, attach("nöde\0x", "", "")));
        int call = QorDouble.find("qorAttach");
        assertArrayEquals(new byte[] {'n', (byte) 0xC3, (byte) 0xB6, 'd', 'e', (byte) 0xC0, (byte) 0x80, 'x'},
                          QorDouble.callBlob(call, "nodeName"));
        assertEquals("", QorDouble.callString(call, "userName"));
        assertEquals("", QorDouble.callString(call, "password"));
        assertEquals("", out);
        assertEquals(List.of("earlier"), errors);
    }

    @Test
    void aRefusedAttachIsReportedWithoutThePassword() {
        QorDouble.script("qorAttach", -1403, 0, "SQL1403N bad user or password");
        String out = QorDouble.captured(() -> assertEquals(-1, attach("NODE1", "admin", "s3cret")));
        assertEquals(LABEL + "SQL1403N bad user or password\n", out);
        assertEquals(List.of("earlier", "SQL1403N bad user or password"), errors);
        assertEquals("s3cret", QorDouble.callString(QorDouble.find("qorAttach"), "password"));
        int message = QorDouble.find("qorGetErrorMessage");
        assertEquals(1024, QorDouble.callArg(message, 0));
        assertEquals(200, QorDouble.callArg(message, 1));
        assertEquals(-1403, QorDouble.callArg(message, 2));
        assertEquals("qorsql.mo", QorDouble.callString(message, "messageFile"));
    }

    @Test
    void aWarningCountsAsSuccess() {
        QorDouble.script("qorAttach", 1, 0, "a warning");
        String out = QorDouble.captured(() -> assertEquals(0, attach("NODE1", "u", "p")));
        assertEquals("", out);
        assertEquals(List.of("earlier"), errors);
    }

    // A message the library does not give shows as an empty line and an empty
    // string; one longer than the buffer is cut to 1023 bytes in both places.
    @Test
    void theReportCarriesWhatTheMessageBufferHolds() {
        QorDouble.script("qorAttach", -1, 0, null);
        String out = QorDouble.captured(() -> attach("n", "u", "p"));
        assertEquals(LABEL + "\n", out);
        assertEquals("", errors.lastElement());

        String longText = "m".repeat(1500);
        QorDouble.script("qorAttach", -1, 0, longText);
        out = QorDouble.captured(() -> attach("n", "u", "p"));
        assertEquals(LABEL + longText.substring(0, 1023) + "\n", out);
        assertEquals(longText.substring(0, 1023), errors.lastElement());
    }

    @Test
    void nullArgumentsAreRefusedBeforeAnyCall() {
        String[][] cases = {{null, "u", "p"}, {"n", null, "p"}, {"n", "u", null}};
        for (String[] c : cases) {
            QorDouble.reset();
            errors.clear();
            String out = QorDouble.captured(() -> assertEquals(-1, attach(c[0], c[1], c[2])));
            assertEquals(CHECK + "NULL value detected. No action. \n", out);
            assertEquals(List.of("NULL value detected. No action. "), errors);
            assertEquals(List.of(), QorDouble.ops());
        }
    }

    // Each buffer holds 1023 bytes of modified UTF-8 and its zero; a longer
    // string (counted in bytes, not characters) is refused whole.
    @Test
    void stringsThatDoNotFitAreRefused() {
        String fits = "a".repeat(1023);
        QorDouble.captured(() -> assertEquals(0, attach(fits, fits, fits)));
        assertEquals(fits, QorDouble.callString(QorDouble.find("qorAttach"), "password"));

        String[] tooLong = {"a".repeat(1024), "é".repeat(512)};
        for (String s : tooLong) {
            for (int position = 0; position < 3; position++) {
                QorDouble.reset();
                errors.clear();
                String[] args = {"n", "u", "p"};
                args[position] = s;
                String out = QorDouble.captured(() -> assertEquals(-1, attach(args[0], args[1], args[2])));
                assertEquals(CHECK + "Argument too long. No action. \n", out);
                assertEquals(List.of("Argument too long. No action. "), errors);
                assertFalse(QorDouble.ops().contains("qorAttach"));
            }
        }
        assertEquals(1024, "é".repeat(512).getBytes(StandardCharsets.UTF_8).length);
    }

    @Test
    void withoutAnErrorVectorTheReportStillReachesStandardOutput() {
        QorDouble.script("qorAttach", -1, 0, "refused");
        String out = QorDouble.captured(() -> assertEquals(-1, monitor.instanceAttachNative("n", "u", "p", null)));
        assertEquals(LABEL + "refused\n", out);
    }
}
