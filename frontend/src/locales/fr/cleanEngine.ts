export default {
  title: "Nettoyeur de fichiers"
};
