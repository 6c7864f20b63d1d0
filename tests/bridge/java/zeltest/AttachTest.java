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

        // A library may also fill the buffer to its last byte and leave no
        // zero: the report still ends at the buffer's end.
        for (boolean full : new boolean[] {false, true}) {
            for (int length : new int[] {1023, 1024, 1500}) {
                String text = "m".repeat(length);
                QorDouble.script("qorAttach", -1, 0, text);
                if (full) QorDouble.scriptFullMessage("qorAttach");
                out = QorDouble.captured(() -> attach("n", "u", "p"));
                assertEquals(LABEL + text.substring(0, 1023) + "\n", out, full + " " + length);
                assertEquals(text.substring(0, 1023), errors.lastElement(), full + " " + length);
            }
        }
    }

    // The library's messages are in the ANSI code page (cp1252 here):
    // standard output carries their bytes as they are, the error vector the
    // characters they stand for. A message in UTF-8 stays as it is.
    @Test
    void messagesInTheAnsiCodePageReachJavaDecoded() {
        record Case(byte[] message, String element) {}
        List<Case> cases = List.of(
            new Case(new byte[] {(byte) 0x80, '5'}, "€5"),
            new Case("Zugriff für Benutzer verweigert".getBytes(StandardCharsets.ISO_8859_1),
                     "Zugriff für Benutzer verweigert"),
            new Case(new byte[] {(byte) 0xED, (byte) 0xA0, (byte) 0x80}, "í\u00A0€"),
            new Case("Knoten NÖDE1 fehlt".getBytes(StandardCharsets.UTF_8), "Knoten NÖDE1 fehlt"));
        for (Case c : cases) {
            errors.clear();
            QorDouble.scriptBytes("qorAttach", -1, 0, c.message);
            String out = QorDouble.captured(() -> attach("n", "u", "p"));
            assertEquals(LABEL + new String(c.message, StandardCharsets.ISO_8859_1) + "\n", out, c.element);
            assertEquals(List.of(c.element), errors);
        }
    }

    // The password's buffer is cleared before the native returns, whatever
    // the path: the buffer that the library received is all zeros after.
    @Test
    void thePasswordIsClearedOnEveryPath() {
        record Case(String node, String user, String password, int sqlcode, boolean called) {}
        List<Case> cases = List.of(
            new Case("n", "u", "s3cret", 0, true),
            new Case("n", "u", "s3cret", -1403, true),
            new Case("n", "u".repeat(1024), "s3cret", 0, false),
            new Case(null, "u", "s3cret", 0, false));
        for (Case c : cases) {
            QorDouble.reset();
            QorDouble.watchSecretClears();
            QorDouble.script("qorAttach", c.sqlcode, 0, "refused");
            QorDouble.captured(() -> attach(c.node, c.user, c.password));
            assertEquals(1, QorDouble.secretClearCount(), c.toString());
            byte[] before = QorDouble.secretClearBytes(0, false);
            assertEquals(1024, before.length);
            assertArrayEquals(new byte[1024], QorDouble.secretClearBytes(0, true), c.toString());
            if (c.called) {
                assertEquals(QorDouble.callArg(QorDouble.find("qorAttach"), 0), QorDouble.secretClearAddress(0));
                assertEquals("s3cret\0", new String(before, 0, 7, StandardCharsets.ISO_8859_1));
            }
        }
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
