export default {
  title: "Dateibereinigung",
  deleting: "Wird gelöscht..."
};
