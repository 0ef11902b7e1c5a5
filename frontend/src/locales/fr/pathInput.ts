export default {
  browse: "Parcourir",
  placeholder: "Un chemin par ligne"
};
