export default {
  title: "Nettoyeur de fichiers",
  deleting: "Suppression..."
};
