import java.io.File;

// Stands in for the Forge installer in the demo: it makes the version folder that tells the
// Pemberoak installer Forge is present, as the real installer would among much else.
public class ForgeInstaller {
    public static void main(String[] args) throws Exception {
        File versions = new File(System.getProperty("user.home"), ".minecraft/versions/1.20.1-forge-47.2.0");
        if (!versions.isDirectory() && !versions.mkdirs()) {
            throw new Exception("cannot create " + versions);
        }
        Thread.sleep(1500);  // long enough to see the "Installing Forge..." screen
    }
}
