package zeltest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import com.moravex.velmar.zel.ZelMonitor;
import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

// Listing the node and database directories into the caller's Vector.
class ListingsTest {
    private static final int NODE_HANDLE = 0x4E0D;      // what the double's open hands out
    private static final int DATABASE_HANDLE = 0xDB05;
    private static final String NULL_VALUE = "NULL value detected. No action. \n\n";

    private final ZelMonitor monitor = new ZelMonitor();
    private final Vector<String> list = new Vector<>(List.of("earlier"));

    @BeforeEach
    void reset() {
        QorDouble.reset();
    }

    static void put(byte[] entry, int offset, String text) {
        byte[] b = text.getBytes(StandardCharsets.ISO_8859_1);
        System.arraycopy(b, 0, entry, offset, b.length);
    }

    /** A NodeInfo as the library delivers it; texts are placed as given, without a NUL of their own. */
    static byte[] node(String name, String comment, int protocol, String host, String service) {
        byte[] e = new byte[355];
        put(e, 0, name);
        put(e, 32, comment);
        e[74] = (byte) protocol;
        put(e, 86, host);
        put(e, 341, service);
        return e;
    }

    static byte[] database(String alias, String name, String node, int authentication) {
        byte[] e = new byte[100];
        put(e, 0, alias);
        put(e, 8, name);
        put(e, 36, node);
        e[98] = (byte) authentication;
        e[99] = (byte) (authentication >> 8);
        return e;
    }

    private static byte[] entries(byte[]... e) {
        ByteArrayOutputStream all = new ByteArrayOutputStream();
        for (byte[] one : e) all.writeBytes(one);
        return all.toByteArray();
    }

    private static List<String> with(List<String> before, String... added) {
        List<String> all = new ArrayList<>(before);
        all.addAll(List.of(added));
        return all;
    }

    private static List<String> steps() {
        return QorDouble.ops().stream().filter(op -> !op.equals("qorGetErrorMessage")).toList();
    }

    private String hosts() {
        return QorDouble.captured(() -> monitor.getHostsListNative(list));
    }

    private String databases() {
        return QorDouble.captured(() -> monitor.getDatabaseAliasNative(list));
    }

    // Five strings per node, in directory order, behind what the list held;
    // the scan's handle reaches every later call.
    @Test
    void nodesAreListedInGroupsOfFive() {
        QorDouble.scriptValue("qorOpenNodeScan", 2);
        QorDouble.scriptData("qorOpenNodeScan", entries(
            node("NODE1", "first", 3, "db1.example.org", "50000"),
            node("NODE2", "", 3, "10.0.0.2", "db2inst")));
        assertEquals("", hosts());
        assertEquals(List.of("earlier", "NODE1", "first", "db1.example.org", "50000", "TCPIP",
                             "NODE2", "", "10.0.0.2", "db2inst", "TCPIP"), list);
        assertEquals(List.of("qorOpenNodeScan", "qorGetNextNode", "qorGetNextNode", "qorCloseNodeScan"), QorDouble.ops());
        assertEquals(0, QorDouble.callArg(0, 0), "handle set to 0 before the open");
        assertEquals(0, QorDouble.callArg(0, 1), "count set to 0 before the open");
        for (int call = 1; call < 4; call++) assertEquals(NODE_HANDLE, QorDouble.callArg(call, 0));
    }

    // Fields that fill their width carry no NUL and must not run on into the
    // bytes behind them; a NUL ends a field early; trailing blanks stay.
    @Test
    void textFieldsAreTakenAtTheirWidth() {
        byte[] full = node("NODENAME", "c".repeat(30), 3, "h".repeat(255), "s".repeat(14));
        put(full, 8, "FILLER");               // behind the node name
        put(full, 62, "FILLER");              // behind the comment
        byte[] short_ = node("AB\0XYZ", "two  ", 1, "host \0rest", "50000   ");
        QorDouble.scriptValue("qorOpenNodeScan", 2);
        QorDouble.scriptData("qorOpenNodeScan", entries(full, short_));
        hosts();
        assertEquals(List.of("earlier", "NODENAME", "c".repeat(30), "h".repeat(255), "s".repeat(14), "TCPIP",
                             "AB", "two  ", "host ", "50000   ", "NetBios"), list);
    }

    @Test
    void protocolCodesAreNamed() {
        int[] codes = {0, 1, 2, 3, 4, 5, 6, 9, 255};
        byte[][] nodes = new byte[codes.length][];
        for (int i = 0; i < codes.length; i++) nodes[i] = node("N" + i, "", codes[i], "h", "s");
        QorDouble.scriptValue("qorOpenNodeScan", codes.length);
        QorDouble.scriptData("qorOpenNodeScan", entries(nodes));
        hosts();
        List<String> names = new ArrayList<>();
        for (int i = 5; i < list.size(); i += 5) names.add(list.get(i));
        assertEquals(List.of("APPC", "NetBios", "APPN", "TCPIP", "CPIC", "IPXSPX", "LOCAL", "LOCAL", "LOCAL"), names);
    }

    @Test
    void anEmptyDirectoryAddsNothing() {
        QorDouble.scriptValue("qorOpenNodeScan", 0);
        assertEquals("", hosts());
        assertEquals(List.of("earlier"), list);
        assertEquals(List.of("qorOpenNodeScan", "qorCloseNodeScan"), QorDouble.ops());
        assertEquals(NODE_HANDLE, QorDouble.callArg(1, 0));

        QorDouble.reset();
        QorDouble.scriptValue("qorOpenDatabaseScan", 0);
        assertEquals("", databases());
        assertEquals(List.of("earlier"), list);
        assertEquals(List.of("qorOpenDatabaseScan", "qorCloseDatabaseScan"), QorDouble.ops());
    }

    // 1037 and -1027 from the open mean no nodes (only -1027 is reported);
    // another failed open is reported and lists whatever count it left. The
    // scan is closed in every case, and a failed close is reported too.
    @Test
    void theOpenAnswerDecidesWhatIsListed() {
        record Case(int sqlcode, int count, int closeSqlcode, String out, List<String> added) {}
        String open = "Zel: Get node list -> Open node directory...\nopen says\n";
        String close = "Zel: Get node list -> Close node directory...\nclose says\n";
        List<Case> cases = List.of(
            new Case(1037, 1, 0, "", List.of("No nodes")),
            new Case(-1027, 1, 0, open, List.of("No nodes")),
            new Case(-1027, -1, -1, open + close, List.of("No nodes")),
            new Case(-1001, 1, 0, open, List.of("N", "c", "h", "s", "TCPIP")),
            new Case(-1001, -1, -1001, open + close, List.of()));
        for (Case c : cases) {
            QorDouble.reset();
            list.clear();
            QorDouble.script("qorOpenNodeScan", c.sqlcode, 0, "open says");
            if (c.count >= 0) {
                QorDouble.scriptValue("qorOpenNodeScan", c.count);
                QorDouble.scriptData("qorOpenNodeScan", node("N", "c", 3, "h", "s"));
            }
            QorDouble.script("qorCloseNodeScan", c.closeSqlcode, 0, "close says");
            assertEquals(c.out, hosts(), c.toString());
            assertEquals(c.added, list, c.toString());
            List<String> expected = new ArrayList<>(List.of("qorOpenNodeScan"));
            if (c.added.size() == 5) expected.add("qorGetNextNode");
            expected.add("qorCloseNodeScan");
            assertEquals(expected, steps(), c.toString());
        }
    }

    // A failed get-next is reported and its entry never read (the double
    // hands out an entry of '#' then); that index adds nothing and the
    // listing goes on.
    @Test
    void aFailedGetNextNodeIsReportedAndSkipped() {
        QorDouble.scriptValue("qorOpenNodeScan", 3);
        QorDouble.scriptData("qorOpenNodeScan", entries(
            node("A", "a", 3, "ha", "sa"), node("B", "b", 3, "hb", "sb"), node("C", "c", 3, "hc", "sc")));
        QorDouble.script("qorGetNextNode", 0, 0, null);
        QorDouble.script("qorGetNextNode", -1, 0, "next says");
        String out = hosts();
        assertEquals("Zel: Get node list -> Get next node...\nnext says\n", out);
        assertEquals(List.of("earlier", "A", "a", "ha", "sa", "TCPIP", "C", "c", "hc", "sc", "TCPIP"), list);
        assertEquals("qorCloseNodeScan", steps().get(steps().size() - 1));
    }

    // Four strings per database; the authentication code is 16 bits wide.
    @Test
    void databasesAreListedInGroupsOfFour() {
        byte[] full = database("ALIASFUL", "DBNAMFUL", "NODENAMF", 0);
        put(full, 44, "FILLER");              // behind the node name
        QorDouble.scriptValue("qorOpenDatabaseScan", 6);
        QorDouble.scriptData("qorOpenDatabaseScan", entries(
            full, database("al  ", "DB\0X", "N1", 1), database("A", "D", "N", 2),
            database("A", "D", "N", 5), database("A", "D", "N", 0x100), database("A", "D", "N", 0xFFFF)));
        assertEquals("", databases());
        assertEquals(List.of("earlier", "ALIASFUL", "DBNAMFUL", "NODENAMF", "SERVER",
                             "al  ", "DB", "N1", "CLIENT", "A", "D", "N", "DCS",
                             "A", "D", "N", "NONE", "A", "D", "N", "NONE", "A", "D", "N", "NONE"), list);
        assertEquals("", QorDouble.callString(0, "path"), "the empty path, not a null one");
        assertEquals(0, QorDouble.callArg(0, 0));
        assertEquals(0, QorDouble.callArg(0, 1));
        assertEquals(DATABASE_HANDLE, QorDouble.callArg(1, 0));
        assertEquals(DATABASE_HANDLE, QorDouble.callArg(QorDouble.callCount() - 1, 0));
    }

    // -1031 gives the marker and prints nothing; any other failed open is
    // reported, so that it does not pass for an empty directory. A failed
    // get-next or close is not reported (a failed get-next adds nothing and
    // is never read). The scan is closed in every case.
    @Test
    void theDatabaseScanReportsOnlyAFailedOpen() {
        QorDouble.script("qorOpenDatabaseScan", -1031, 0, "open says");
        QorDouble.scriptValue("qorOpenDatabaseScan", 1);
        assertEquals("", databases());
        assertEquals(List.of("earlier", "No directories"), list);
        assertEquals(List.of("qorOpenDatabaseScan", "qorCloseDatabaseScan"), QorDouble.ops());

        QorDouble.reset();
        list.clear();
        QorDouble.script("qorOpenDatabaseScan", -1001, 0, "open says");
        QorDouble.script("qorCloseDatabaseScan", -1, 0, "close says");
        assertEquals("Zel: Get database list -> Open database directory...\nopen says\n", databases());
        assertEquals(List.of(), list);
        int message = QorDouble.find("qorGetErrorMessage");
        assertEquals(200, QorDouble.callArg(message, 1));
        assertEquals(-1001, QorDouble.callArg(message, 2));
        assertEquals(List.of("qorOpenDatabaseScan", "qorGetErrorMessage", "qorCloseDatabaseScan"), QorDouble.ops());

        QorDouble.reset();
        QorDouble.scriptValue("qorOpenDatabaseScan", 2);
        QorDouble.scriptData("qorOpenDatabaseScan", entries(database("A1", "D1", "N1", 0), database("A2", "D2", "N2", 0)));
        QorDouble.script("qorGetNextDatabase", -1, 0, "next says");
        assertEquals("", databases());
        assertEquals(List.of("A2", "D2", "N2", "SERVER"), list);
        assertEquals("qorCloseDatabaseScan", QorDouble.ops().get(QorDouble.callCount() - 1));
    }

    // A get-next may answer a warning without storing an entry (a directory
    // that shrank since its open, so the open's count is stale): that index
    // adds nothing, nothing is printed, and the scan is still closed.
    @Test
    void anEntryThatWasNotStoredIsNeverRead() {
        record Case(boolean nodes, int count, int entries, List<Integer> notStored, List<String> added) {}
        List<String> nodeA = List.of("A", "a", "ha", "sa", "TCPIP");
        List<String> nodeC = List.of("C", "c", "hc", "sc", "TCPIP");
        List<String> databaseA = List.of("A1", "D1", "N1", "SERVER");
        List<String> databaseC = List.of("A3", "D3", "N3", "SERVER");
        List<Case> cases = List.of(
            new Case(true, 2, 2, List.of(0, 1), List.of()),
            new Case(true, 3, 3, List.of(1), concat(nodeA, nodeC)),
            new Case(true, 3, 2, List.of(2), concat(nodeA, List.of("B", "b", "hb", "sb", "TCPIP"))),
            new Case(false, 2, 2, List.of(0, 1), List.of()),
            new Case(false, 3, 3, List.of(1), concat(databaseA, databaseC)));
        for (Case c : cases) {
            QorDouble.reset();
            list.clear();
            String open = c.nodes ? "qorOpenNodeScan" : "qorOpenDatabaseScan";
            String next = c.nodes ? "qorGetNextNode" : "qorGetNextDatabase";
            QorDouble.scriptValue(open, c.count);
            byte[][] all = c.nodes
                ? new byte[][] {node("A", "a", 3, "ha", "sa"), node("B", "b", 3, "hb", "sb"), node("C", "c", 3, "hc", "sc")}
                : new byte[][] {database("A1", "D1", "N1", 0), database("A2", "D2", "N2", 0), database("A3", "D3", "N3", 0)};
            QorDouble.scriptData(open, entries(java.util.Arrays.copyOf(all, c.entries)));
            for (int i = 0; i < c.count; i++) {
                QorDouble.script(next, c.notStored.contains(i) ? 1014 : 0, 0, "end of list");
                if (c.notStored.contains(i)) QorDouble.scriptNoEntry(next);
            }
            String out = c.nodes ? hosts() : databases();
            assertEquals("", out, c.toString());
            assertEquals(c.added, list, c.toString());
            assertEquals(c.nodes ? "qorCloseNodeScan" : "qorCloseDatabaseScan",
                         QorDouble.ops().get(QorDouble.callCount() - 1), c.toString());
        }
    }

    private static List<String> concat(List<String> a, List<String> b) {
        List<String> all = new ArrayList<>(a);
        all.addAll(b);
        return all;
    }

    // The library's fields are in the ANSI code page (cp1252 here), unless
    // they are names that zellib catalogued: those are UTF-8 (as Java gave
    // them) and come back as they went in. Byte strings that are no UTF-8
    // are read as cp1252, whatever they look like.
    @Test
    void fieldsReachJavaAsTheCharactersTheyStandFor() {
        record Case(byte[] bytes, String text) {}
        List<Case> cases = List.of(
            new Case(new byte[] {(byte) 0x80, '5'}, "€5"),
            new Case("Straße Köln".getBytes(StandardCharsets.ISO_8859_1), "Straße Köln"),
            new Case(new byte[] {(byte) 0x81, (byte) 0x8D, (byte) 0x9F, (byte) 0xA0, (byte) 0xFF}, "\u0081\u008D\u0178\u00A0ÿ"),
            new Case(new byte[] {(byte) 0xED, (byte) 0xA0, (byte) 0x80}, "í\u00A0€"),
            new Case(new byte[] {'A', (byte) 0xC3}, "AÃ"),
            new Case(new byte[] {(byte) 0xC1, (byte) 0x81}, "Á\u0081"),
            new Case("Straße €".getBytes(StandardCharsets.UTF_8), "Straße €"),
            new Case(QorDouble.modifiedUtf8("x\0y😀"), "x\0y😀"),
            new Case("😀".getBytes(StandardCharsets.UTF_8), "😀"));
        for (Case c : cases) {
            QorDouble.reset();
            list.clear();
            byte[] entry = node("N", "", 3, "h", "s");
            System.arraycopy(c.bytes, 0, entry, 32, c.bytes.length);      // the comment
            System.arraycopy(c.bytes, 0, entry, 86, c.bytes.length);      // the host name
            QorDouble.scriptValue("qorOpenNodeScan", 1);
            QorDouble.scriptData("qorOpenNodeScan", entry);
            hosts();
            assertEquals(List.of("N", c.text, c.text, "s", "TCPIP"), list, c.text);

            QorDouble.reset();
            list.clear();
            byte[] db = database("", "D", "N", 0);
            if (c.bytes.length <= 8) System.arraycopy(c.bytes, 0, db, 0, c.bytes.length);
            QorDouble.scriptValue("qorOpenDatabaseScan", 1);
            QorDouble.scriptData("qorOpenDatabaseScan", db);
            databases();
            if (c.bytes.length <= 8) assertEquals(List.of(c.text, "D", "N", "SERVER"), list, c.text);
        }
    }

    // A missing list is refused before any scan is opened.
    @Test
    void aNullListIsRefused() {
        String out = QorDouble.captured(() -> monitor.getHostsListNative(null));
        assertEquals("Zel: Get node list -> Parameters check...\n" + NULL_VALUE, out);
        out = QorDouble.captured(() -> monitor.getDatabaseAliasNative(null));
        assertEquals("Zel: Get database list -> Parameters check...\n" + NULL_VALUE, out);
        assertEquals(List.of(), QorDouble.ops());
    }
}
