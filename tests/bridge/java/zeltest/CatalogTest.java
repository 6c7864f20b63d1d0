package zeltest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

// Cataloguing a remote database (database entry, TCP/IP node, DCS entry) and
// removing it again.
class CatalogTest {
    private static final String COMMENT = "Created by Qor Hv agent";
    private static final String CATALOG_CHECK = "Zel: Catalog DB -> Parameters check...\n";
    private static final String UNCATALOG_CHECK = "Zel: Uncatalog DB -> Parameters check...\n";
    private static final String NULL_VALUE = "NULL value detected. No action. \n\n";
    private static final String TOO_LONG = "Argument longer than 1023 bytes. No action. \n\n";
    private static final String LOCAL_TOO_LONG =
        "DCS local database name longer than 8 characters. No action. \n\n";
    private static final String NODE_TOO_LONG = "Node name longer than 8 bytes. No action. \n\n";
    private static final String TARGET_TOO_LONG =
        "DCS target database name longer than 18 characters. No action. \n\n";

    private final ZelMonitor monitor = new ZelMonitor();

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    private int catalog(String... args) {
        return monitor.catalogDBNative(args[0], args[1], args[2], args[3], args[4], args[5]);
    }

    private int uncatalog(String... args) {
        return monitor.uncatalogDBNative(args[0], args[1], args[2], args[3]);
    }

    /** The recorded operations without the message look-ups of the reports. */
    private static List<String> steps() {
        return QorDouble.ops().stream().filter(op -> !op.equals("qorGetErrorMessage")).toList();
    }

    private static byte[] latin1(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static void put(byte[] record, int offset, String text) {
        byte[] b = latin1(text);
        System.arraycopy(b, 0, record, offset, b.length);
    }

    private static int u16(byte[] record, int offset) {
        return (record[offset] & 0xFF) | (record[offset + 1] & 0xFF) << 8;
    }

    // Only the one-character "Y" turns DCS mode on. With it, the database
    // entry swaps database name and alias and carries authentication 2.
    @Test
    void theDcsFlagDecidesTheEntriesAndTheirNames() {
        record Case(String flag, boolean dcs) {}
        for (Case c : List.of(new Case("Y", true), new Case("y", false), new Case("YES", false),
                              new Case("", false), new Case("N", false))) {
            QorDouble.reset();
            String out = QorDouble.captured(() ->
                assertEquals(0, catalog("db.example.org", "50000", "SAMPLEDB", "SAMPALIA", "NODE1", c.flag), c.toString()));
            assertEquals("", out);
            assertEquals(c.dcs ? List.of("qorCatalogDatabase", "qorCatalogNode", "qorCatalogDcsDatabase")
                               : List.of("qorCatalogDatabase", "qorCatalogNode"), QorDouble.ops(), c.toString());
            int db = QorDouble.find("qorCatalogDatabase");
            assertEquals(c.dcs ? "SAMPALIA" : "SAMPLEDB", QorDouble.callString(db, "dbName"), c.toString());
            assertEquals(c.dcs ? "SAMPLEDB" : "SAMPALIA", QorDouble.callString(db, "alias"), c.toString());
            assertEquals(0x31, QorDouble.callArg(db, 0));
            assertEquals(c.dcs ? 2 : 0, QorDouble.callArg(db, 1), c.toString());
            assertEquals(0, QorDouble.callArg(db, 2), "no directory path");
            assertEquals(0, QorDouble.callArg(db, 3), "no optional name");
            assertEquals("NODE1", QorDouble.callString(db, "nodeName"));
            assertEquals(COMMENT, QorDouble.callString(db, "comment"));
        }
    }

    // A node name that fills its field names the same node in both entries;
    // host and service are cut to 255 and 14.
    @Test
    void theNodeRecordsAsTheLibraryReceivesThem() {
        String host = "h".repeat(299) + "X";
        QorDouble.captured(() -> assertEquals(0, catalog(host, "service-name-20-chars", "DB", "AL", "NODE5678", "N")));
        assertEquals("NODE5678", QorDouble.callString(QorDouble.find("qorCatalogDatabase"), "nodeName"));
        int call = QorDouble.find("qorCatalogNode");

        byte[] node = QorDouble.callBlob(call, "nodeEntry");
        byte[] expected = new byte[node.length];
        expected[0] = 0x00;
        expected[1] = 0x02;                       // 512
        put(expected, 4, COMMENT);
        put(expected, 35, "NODE5678");
        expected[44] = 3;
        assertArrayEquals(expected, node);

        byte[] tcpip = QorDouble.callBlob(call, "tcpipNode");
        assertEquals(271, tcpip.length);
        expected = new byte[271];
        put(expected, 0, "h".repeat(255));
        put(expected, 256, "service-name-2");
        assertArrayEquals(expected, tcpip);
    }

    // Host and service are cut on a character boundary: a character that
    // does not fit whole is left out, never split, so the name listed back
    // is the catalogued name's beginning.
    @Test
    void cutsFallOnCharacterBoundaries() {
        record Case(String host, String service, String hostSent, String serviceSent) {}
        String h254 = "h".repeat(254);
        List<Case> cases = List.of(
            new Case(h254 + "ü", "ABCDEFGHIJKLMü", h254, "ABCDEFGHIJKLM"),
            new Case(h254 + "a€", "ABCDEFGHIJKL€", h254 + "a", "ABCDEFGHIJKL"),
            new Case("host", "ABCDEFGHIJ😀", "host", "ABCDEFGHIJ"),
            new Case("host", "ABCDEFGH😀", "host", "ABCDEFGH😀"),
            new Case("host", "ABCDEFGHIJKü", "host", "ABCDEFGHIJKü"));
        for (Case c : cases) {
            QorDouble.reset();
            QorDouble.captured(() -> assertEquals(0, catalog(c.host, c.service, "DB", "AL", "N1", "N")));
            int call = QorDouble.find("qorCatalogNode");
            byte[] tcpip = QorDouble.callBlob(call, "tcpipNode");
            byte[] expected = new byte[271];
            byte[] host = QorDouble.modifiedUtf8(c.hostSent);
            byte[] service = QorDouble.modifiedUtf8(c.serviceSent);
            System.arraycopy(host, 0, expected, 0, host.length);
            System.arraycopy(service, 0, expected, 256, service.length);
            assertArrayEquals(expected, tcpip, c.toString());
        }
    }

    // Names that fill their fields exactly: the local name ends at 45, the
    // target name at 64, and nothing runs on into the next field.
    @Test
    void theDcsEntryAsTheLibraryReceivesIt() {
        String target = "T".repeat(18);
        QorDouble.captured(() -> assertEquals(0, catalog("h", "s", target, "LOCALNAM", "N1", "Y")));
        byte[] dcs = QorDouble.callBlob(QorDouble.find("qorCatalogDcsDatabase"), "dcsEntry");
        byte[] expected = new byte[588];
        expected[1] = 0x01;                       // 256
        put(expected, 6, COMMENT);
        put(expected, 37, "LOCALNAM");
        put(expected, 46, target);
        put(expected, 74, ",,INTERRUPT_ENABLED,,,,,");
        assertArrayEquals(expected, dcs);
    }

    // A failing step ends the native with its report; the entries before it
    // stay, the steps after it are never tried.
    @Test
    void eachFailingCatalogStepIsReportedAndEndsTheCall() {
        record Case(String failing, int sqlcode, int result, List<String> steps, String label) {}
        List<String> all = List.of("qorCatalogDatabase", "qorCatalogNode", "qorCatalogDcsDatabase");
        List<Case> cases = List.of(
            new Case("qorCatalogDatabase", -1005, -2, all.subList(0, 1), "Zel: Catalog DB -> Catalog database...\n"),
            new Case("qorCatalogDatabase", -1001, -1, all.subList(0, 1), "Zel: Catalog DB -> Catalog database...\n"),
            new Case("qorCatalogNode", -1005, -1, all.subList(0, 2), "Zel: Catalog DB -> Catalog node...\n"),
            new Case("qorCatalogDcsDatabase", -1005, -1, all, "Zel: Catalog DB -> Catalog DCS DB...\n"));
        for (Case c : cases) {
            QorDouble.reset();
            QorDouble.script(c.failing, c.sqlcode, 0, "SQL" + (-c.sqlcode) + "N refused");
            String out = QorDouble.captured(() -> assertEquals(c.result, catalog("h", "s", "DB", "AL", "N1", "Y"), c.toString()));
            assertEquals(c.label + "SQL" + (-c.sqlcode) + "N refused\n", out, c.toString());
            assertEquals(c.steps, steps(), c.toString());
            int message = QorDouble.find("qorGetErrorMessage");
            assertEquals(200, QorDouble.callArg(message, 1));
            assertEquals(c.sqlcode, QorDouble.callArg(message, 2));
        }
    }

    @Test
    void warningsCountAsSuccess() {
        QorDouble.script("qorCatalogDatabase", 1, -1, "w");
        QorDouble.script("qorCatalogNode", 20, -1, "w");
        QorDouble.script("qorCatalogDcsDatabase", 1005, -1, "w");
        String out = QorDouble.captured(() -> assertEquals(0, catalog("h", "s", "DB", "AL", "N1", "Y")));
        assertEquals("", out);

        QorDouble.script("qorUncatalogDcsDatabase", 1, -1, "w");
        QorDouble.script("qorUncatalogDatabase", 1, -1, "w");
        QorDouble.script("qorUncatalogNode", 1, -1, "w");
        out = QorDouble.captured(() -> assertEquals(0, uncatalog("AL", "AL", "N1", "Y")));
        assertEquals("", out);
    }

    // Undoing the DCS catalog above: the DCS entry names only its local name,
    // the database and node names go over whole.
    @Test
    void uncatalogRemovesEachEntryWithTheNamesGiven() {
        String out = QorDouble.captured(() -> assertEquals(0, uncatalog("SAMPLEDB", "SAMPALIA", "NODE12345678", "Y")));
        assertEquals("", out);
        assertEquals(List.of("qorUncatalogDcsDatabase", "qorUncatalogDatabase", "qorUncatalogNode"), QorDouble.ops());
        byte[] expected = new byte[588];
        expected[1] = 0x01;
        put(expected, 37, "SAMPALIA");
        assertArrayEquals(expected, QorDouble.callBlob(0, "dcsEntry"));
        assertEquals("SAMPLEDB", QorDouble.callString(1, "alias"));
        assertEquals("NODE12345678", QorDouble.callString(2, "nodeName"));

        for (String flag : List.of("N", "y", "")) {
            QorDouble.reset();
            QorDouble.captured(() -> assertEquals(0, uncatalog("AL", "not used, too long for a DCS name", "N1", flag)));
            assertEquals(List.of("qorUncatalogDatabase", "qorUncatalogNode"), QorDouble.ops(), flag);
        }
    }

    // Every step runs whatever the ones before gave; each failure is reported
    // in step order.
    @Test
    void uncatalogRunsEveryStepAndReportsEachFailure() {
        record Case(String flag, int dcs, int database, int node, int result, String out) {}
        String dcsReport = "Zel: Uncatalog DB -> Uncatalog DCS DB...\nd\n";
        String dbReport = "Zel: Uncatalog DB -> Uncatalog database...\nb\n";
        String nodeReport = "Zel: Uncatalog DB -> Uncatalog node...\nn\n";
        List<Case> cases = List.of(
            new Case("Y", -1, -1, -1, -1, dcsReport + dbReport + nodeReport),
            new Case("N", 0, -1278, 0, -1, dbReport),
            new Case("Y", -1, 0, 0, -1, dcsReport),
            new Case("N", 0, 0, -1037, -1, nodeReport));
        for (Case c : cases) {
            QorDouble.reset();
            QorDouble.script("qorUncatalogDcsDatabase", c.dcs, 0, "d");
            QorDouble.script("qorUncatalogDatabase", c.database, 0, "b");
            QorDouble.script("qorUncatalogNode", c.node, 0, "n");
            String out = QorDouble.captured(() -> assertEquals(c.result, uncatalog("AL", "AL", "N1", c.flag), c.toString()));
            assertEquals(c.out, out, c.toString());
            List<String> expected = new ArrayList<>(List.of("qorUncatalogDatabase", "qorUncatalogNode"));
            if (c.flag.equals("Y")) expected.add(0, "qorUncatalogDcsDatabase");
            assertEquals(expected, steps(), c.toString());
        }
    }

    // A null in any position is refused before any characters are taken and
    // before any directory is touched.
    @Test
    void nullArgumentsAreRefused() {
        for (int position = 0; position < 6; position++) {
            QorDouble.reset();
            String[] args = {"h", "s", "DB", "AL", "N1", "Y"};
            args[position] = null;
            String out = QorDouble.captured(() -> assertEquals(-1, catalog(args)));
            assertEquals(CATALOG_CHECK + NULL_VALUE, out, "catalog position " + position);
            assertEquals(List.of(), QorDouble.ops());
        }
        for (int position = 0; position < 4; position++) {
            QorDouble.reset();
            String[] args = {"AL", "AL", "N1", "Y"};
            args[position] = null;
            String out = QorDouble.captured(() -> assertEquals(-1, uncatalog(args)));
            assertEquals(UNCATALOG_CHECK + NULL_VALUE, out, "uncatalog position " + position);
            assertEquals(List.of(), QorDouble.ops());
        }
    }

    // Each argument buffer holds 1023 bytes of modified UTF-8 and its zero;
    // a longer string (counted in bytes) is refused whole, in any position.
    @Test
    void argumentsThatDoNotFitTheirBufferAreRefused() {
        String fits = "a".repeat(1023);
        QorDouble.captured(() -> assertEquals(0, catalog(fits, fits, fits, fits, "N1", fits)));
        assertEquals(fits, QorDouble.callString(QorDouble.find("qorCatalogDatabase"), "alias"));
        QorDouble.reset();
        QorDouble.captured(() -> assertEquals(0, uncatalog(fits, fits, fits, fits)));
        assertEquals(fits, QorDouble.callString(QorDouble.find("qorUncatalogNode"), "nodeName"));

        for (String tooLong : List.of("a".repeat(1024), "é".repeat(512))) {
            for (int position = 0; position < 6; position++) {
                QorDouble.reset();
                String[] args = {"h", "s", "DB", "AL", "N1", "Y"};
                args[position] = tooLong;
                String out = QorDouble.captured(() -> assertEquals(-1, catalog(args)));
                assertEquals(CATALOG_CHECK + TOO_LONG, out, "catalog position " + position);
                assertEquals(List.of(), QorDouble.ops());
            }
            for (int position = 0; position < 4; position++) {
                QorDouble.reset();
                String[] args = {"AL", "AL", "N1", "N"};
                args[position] = tooLong;
                String out = QorDouble.captured(() -> assertEquals(-1, uncatalog(args)));
                assertEquals(UNCATALOG_CHECK + TOO_LONG, out, "uncatalog position " + position);
                assertEquals(List.of(), QorDouble.ops());
            }
        }
    }

    // The DCS names go whole into fields of 8 and 18 characters: longer ones
    // are refused before the first entry is written. Without DCS mode the same
    // names are no DCS names and pass.
    @Test
    void dcsNamesLongerThanTheirFieldsAreRefused() {
        record Case(String database, String alias, String flag, int result, String out) {}
        List<Case> cases = List.of(
            new Case("DB", "ALIAS6789", "Y", -1, CATALOG_CHECK + LOCAL_TOO_LONG),
            new Case("T".repeat(19), "AL", "Y", -1, CATALOG_CHECK + TARGET_TOO_LONG),
            new Case("T".repeat(19), "ALIAS6789", "N", 0, ""));
        for (Case c : cases) {
            QorDouble.reset();
            String out = QorDouble.captured(() -> assertEquals(c.result, catalog("h", "s", c.database, c.alias, "N1", c.flag)));
            assertEquals(c.out, out, c.toString());
            assertEquals(c.result == 0 ? List.of("qorCatalogDatabase", "qorCatalogNode") : List.of(), QorDouble.ops());
        }

        QorDouble.reset();
        String out = QorDouble.captured(() -> assertEquals(-1, uncatalog("AL", "ALIAS6789", "N1", "Y")));
        assertEquals(UNCATALOG_CHECK + LOCAL_TOO_LONG, out);
        assertEquals(List.of(), QorDouble.ops());
    }

    // The node entry holds 8 bytes of name: a longer one, counted in bytes
    // of modified UTF-8, is refused in either mode before any entry is
    // written, since the database entry would name a node that is not there.
    // Uncataloguing passes the name whole, so that it can remove what it can.
    @Test
    void nodeNamesLongerThanTheirFieldAreRefused() {
        for (String flag : List.of("N", "Y")) {
            for (String node : List.of("NODE56789", "NODE567é")) {
                QorDouble.reset();
                String out = QorDouble.captured(() -> assertEquals(-1, catalog("h", "s", "DB", "AL", node, flag)));
                assertEquals(CATALOG_CHECK + NODE_TOO_LONG, out, node + " " + flag);
                assertEquals(List.of(), QorDouble.ops());
            }
        }
        QorDouble.reset();
        QorDouble.captured(() -> assertEquals(0, uncatalog("AL", "AL", "NODE56789", "N")));
        assertEquals("NODE56789", QorDouble.callString(QorDouble.find("qorUncatalogNode"), "nodeName"));
    }
}
